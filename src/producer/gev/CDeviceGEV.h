#pragma once
// The GenTL device module of one GigE Vision camera. Open takes the camera under control: the
// GVCP control channel with the privilege the access flags ask for and a heartbeat, the remote
// device port (the camera's registers and its description file), the one data stream
// "Stream0" and the device event stream. Writes of its own control registers become channel
// settings, and the loss of the camera becomes module event 1234 when the consumer asked for
// it (EventNotification of DeviceLost).

#include <memory>
#include <mutex>

#include "gev/CCameraEventStreamGEV.h"
#include "gev/CarriedCommands.h"
#include "gev/CDeviceInfoGEV.h"
#include "transport/gvcp/ControlChannel.h"
#include "gentl/modules/CDefaultDevice.h"
#include "gentl/modules/CDefaultPort.h"
#include "gentl/events/CNodemapDeliveredEvent.h"

namespace rg::gev {

class CDeviceGEV : public rg::gentl::CDefaultDevice,
                   public Lx::ControlChannel::SurpriseRemovalCallback {
public:
    static constexpr int32_t kDeviceLostEventId = 1234;

    // Registers of the device module's own map (DeviceGEV.xml).
    static constexpr uint64_t kRegEndianessMechanism = 0x094C;
    static constexpr uint64_t kRegLinkCommandTimeout = 0x0A00;
    static constexpr uint64_t kRegLinkCommandRetryCount = 0x0A04;
    static constexpr uint64_t kRegCommandDuplication = 0x0A08;
    static constexpr uint64_t kRegReadWriteTimeoutCount = 0x0A0C;
    static constexpr uint64_t kRegDeviceMac = 0x0A1C;
    static constexpr uint64_t kRegDeviceIp = 0x0A24;
    static constexpr uint64_t kRegDeviceSubnetMask = 0x0A28;
    static constexpr uint64_t kRegDeviceGateway = 0x0A2C;

    CDeviceGEV(rg::gentl::IEnumerationInfoPtr deviceInfo, void* hParent,
               DEVICE_ACCESS_FLAGS accessFlags);
    ~CDeviceGEV() override;

    // A failed Open leaves its parts for Close (or the destructor) to release.
    GC_ERROR Open() override;
    void Close() override;
    GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) override;
    void CreatePortInfo() override;
    GC_ERROR OpenDataStreamImpl(uint32_t index, DS_HANDLE* phDataStream) override;

    virtual rg::gentl::IEnumerationInfoPtr CreateStaticStreamInfo();
    virtual std::shared_ptr<rg::gentl::CDefaultPort<rg::gentl::IPort>> CreateRemotePort();
    // The stream module of list entry index, not yet opened: a CStreamGEV on this device's
    // control channel and access; a subclass supplies its own stream by overriding.
    virtual std::shared_ptr<rg::gentl::IStream> CreateDataStream(
        uint32_t index, const std::shared_ptr<CDeviceInfoGEV>& deviceInfo);
    virtual void AfterOpen() {}
    virtual void BeforeClose() {}

    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    bool OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;
    // On a control-channel pool thread, without the module lock.
    void OnSurpriseRemoval() override;

protected:
    Lx::ControlChannel* ControlChannel() const { return m_controlChannel; }
    const std::shared_ptr<CDeviceInfoGEV>& DeviceInfo() const { return m_info; }
    // What the remote device port carries to the camera (see CarriedCommands).
    const std::shared_ptr<CarriedCommands>& Carried() const { return m_carried; }
    // The remote device port object a stream module is built with.
    void* RemotePortObject() const { return m_remotePort.get(); }

private:
    GC_ERROR RegisterModuleEvent(EVENT_HANDLE* phEvent);
    GC_ERROR UnregisterModuleEvent();
    void CloseGev();
    // Takes the acquisition commands from the camera's description where it tells them (see
    // AcquisitionCommands.h); else those set before stay. Once an opening, before its first
    // stream opens, the first that listens to them: not at the open itself, since a consumer
    // reads the description through the port in between and the port keeps that read.
    void LearnAcquisitionCommands();
    bool AddOrUpdateStream(const rg::gentl::IEnumerationInfoPtr& info);

    const std::shared_ptr<CDeviceInfoGEV> m_info;  // none when the record is not GigE Vision
    const DEVICE_ACCESS_FLAGS m_accessFlags;
    Lx::ControlChannel* m_controlChannel = nullptr;
    PORT_HANDLE m_remotePortHandle = nullptr;
    std::shared_ptr<rg::gentl::CDefaultPort<rg::gentl::IPort>> m_remotePort;
    const std::shared_ptr<CarriedCommands> m_carried = std::make_shared<CarriedCommands>();
    bool m_commandsLearnt = false;  // this opening's description was asked for its commands
    std::shared_ptr<CCameraEventStreamGEV> m_eventStream;
    // Read by the loss notice on a pool thread, so guarded by a lock of its own.
    std::mutex m_moduleEventLock;
    std::shared_ptr<rg::gentl::CNodemapDeliveredEvent> m_moduleEvent;
};

}  // namespace rg::gev
