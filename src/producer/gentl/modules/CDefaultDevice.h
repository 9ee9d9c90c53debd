#pragma once
// The generic device module: the device's list of data streams (opened and closed by ID), the
// access status it was opened with, and the framework part of the device node map (stream
// selector, identification texts, the device-lost event switch). The GigE Vision device
// supplies the stream list, the remote port, the port info and the stream creation.

#include "gentl/modules/CDefaultModule.h"
#include "gentl/interfaces/IDevice.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/interfaces/IStream.h"
#include "gentl/modules/ModuleListEntry.h"
#include "gentl/info/InfoQueries.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rg::gentl {

class CDefaultDevice : public CDefaultModule<IDevice>, public IRegisterSpace {
public:
    // EventNotification values of the device-lost event.
    static constexpr uint32_t kNotificationOff = 0, kNotificationOn = 1, kNotificationOnce = 2;

    CDefaultDevice(std::shared_ptr<IEnumerationInfo> deviceInfo, void* hParent,
                   DEVICE_ACCESS_FLAGS accessFlags);
    ~CDefaultDevice() override;

    GC_ERROR Open() override;
    void Close() override;
    GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) override;
    GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) override;
    GC_ERROR CloseDataStream(const char* sDataStreamID) override;
    uint32_t GetAccessStatus() override;
    std::string GetID() override;

    bool OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;

    void CreatePortInfo() override = 0;

    // Subclass hook: create, open and register the stream of list entry index.
    virtual GC_ERROR OpenDataStreamImpl(uint32_t index, DS_HANDLE* phDataStream) = 0;

    std::shared_ptr<IEnumerationInfo> GetStreamInfoAt(size_t index);

    // Whether a loss of the device is to be reported for event index (0: DeviceLost). "Once"
    // reports one loss and turns itself off. Atomic and lock-free: it runs on the thread that
    // saw the loss, which must not take the device lock, and two losses seen at once report
    // a "Once" only one time.
    bool CheckEventNotification(uint32_t eventIndex);

protected:
    static uint32_t AccessStatusFromFlags(DEVICE_ACCESS_FLAGS flags);

    ModuleList<IStream> m_streams;

private:
    void WriteSelectedStreamId();

    std::shared_ptr<IEnumerationInfo> m_deviceInfo;
    uint32_t m_selectedStream = 0;
    uint32_t m_accessStatus;
    const uint32_t m_accessFlags;
    std::atomic<uint32_t> m_lostNotification{kNotificationOff};
};

}  // namespace rg::gentl
