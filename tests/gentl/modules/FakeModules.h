#pragma once
// In-process fakes for the producer's module framework, reached by the tests only through the
// exported GenTL functions:
//  - FakeSystem: one interface, "IF0";
//  - FakeInterface: discovery follows a script of device-ID lists, one list per update;
//  - FakeDevice: one data stream, "Stream0", and a remote device port whose register 0 holds
//    the device's ID;
//  - FakeStream: an acquisition engine that takes queued buffers into the to-fill queue while
//    grabbing and, when the test says so, fills them with scripted bytes and moves them to the
//    output queue;
//  - FakeBuffer: a stream buffer that lists the chunks a test gives it.
// The port of every fake module is named after the module's ID (the key of its node map).

#include "gentl/modules/CDefaultDevice.h"
#include "gentl/modules/CDefaultInterface.h"
#include "gentl/modules/CDefaultStream.h"
#include "gentl/modules/CDefaultStreamBuffer.h"
#include "gentl/modules/CDefaultSystem.h"
#include "GenTL.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake {

using namespace rg::gentl;

// A device record as discovery would make it. The access status is what discovery reports,
// which an open device's own status overrides.
class DeviceInfo : public IEnumerationInfo {
public:
    explicit DeviceInfo(std::string id, int32_t accessStatus = DEVICE_ACCESS_STATUS_READWRITE);
    GC_ERROR GetInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    const char* GetID() const override { return m_id.c_str(); }
    IEnumerationInfoPtr Clone() const override { return std::make_shared<DeviceInfo>(*this); }

private:
    std::string m_id;
    int32_t m_accessStatus;
};

class StreamInfo : public IEnumerationInfo {
public:
    explicit StreamInfo(std::string id) : m_id(std::move(id)) {}
    GC_ERROR GetInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    const char* GetID() const override { return m_id.c_str(); }
    IEnumerationInfoPtr Clone() const override { return std::make_shared<StreamInfo>(*this); }

private:
    std::string m_id;
};

// What the fakes are told to do, shared by the test and the fakes it creates.
struct Script {
    std::mutex lock;
    std::deque<std::vector<std::string>> discoveries;  // one list per device-list update
    std::vector<std::string> lastDiscovery;            // repeated when the script runs out
    GC_ERROR prepareResult = GC_ERR_SUCCESS;
    GC_ERROR startHookResult = GC_ERR_SUCCESS;
    std::atomic<int> stopHookCalls{0};
    std::atomic<int> releaseCalls{0};
    uint64_t payloadSize = 64;
};
Script& TheScript();
void ResetScript();

// A buffer whose chunk list the test sets; without one it is the default buffer, which knows
// nothing of chunks.
class FakeBuffer : public CDefaultStreamBuffer {
public:
    using CDefaultStreamBuffer::CDefaultStreamBuffer;
    GC_ERROR GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;

    std::optional<std::vector<SINGLE_CHUNK_DATA>> chunks;
};

class FakeStream : public CDefaultStream {
public:
    FakeStream(IEnumerationInfoPtr info, void* hParent)
        : CDefaultStream(std::move(info), hParent) {}
    ~FakeStream() override = default;
    void CreatePortInfo() override;

    // Test side of the engine: fills up to n buffers of the to-fill queue, oldest first, with
    // `bytes` (cut at each buffer's size) and moves them to the output queue. Answers how many
    // were delivered.
    size_t Deliver(size_t n, const std::vector<uint8_t>& bytes = {1, 2, 3, 4});
    // Moves the announced buffer h to the back of queue bit (arranging a test situation).
    void Place(BUFFER_HANDLE h, uint32_t bit);
    // Handles in queue order, oldest first.
    std::vector<BUFFER_HANDLE> Queue(uint32_t bit);
    // The buffer object behind a handle (for writers' bounds and chunk lists).
    FakeBuffer* Buffer(BUFFER_HANDLE h);
    // The signal of the output queue, which the new-buffer event waits on.
    rg::ManualResetEventPtr OutputSignal();

    std::shared_ptr<CQueueableStreamBuffer> CreateBuffer(uint64_t index) override;
    GC_ERROR PrepareAcquisition() override { return TheScript().prepareResult; }
    GC_ERROR FlushToFillQueue(uint32_t targetBit, int mode) override;
    GC_ERROR ReleaseAcquisition() override;
    GC_ERROR StartAcquisitionHook() override { return TheScript().startHookResult; }
    GC_ERROR StopAcquisitionHook() override {
        ++TheScript().stopHookCalls;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR AnnounceBufferHook(CQueueableStreamBuffer*) override { return GC_ERR_SUCCESS; }
    GC_ERROR RevokeBufferHook(CQueueableStreamBuffer*) override { return GC_ERR_SUCCESS; }
    GC_ERROR QueueBufferHook(CQueueableStreamBuffer* b) override;
    rg::ManualResetEventPtr GetNewBufferWaitHandle() override { return nullptr; }
    GC_ERROR LowLevelUpdateQueues() override;
    GC_ERROR GetPayloadSize(uint64_t* size) override {
        *size = TheScript().payloadSize;
        return GC_ERR_SUCCESS;
    }

private:
    uint64_t m_nextFrameId = 1;
};

class FakeDevice : public CDefaultDevice {
public:
    FakeDevice(IEnumerationInfoPtr info, void* hParent, DEVICE_ACCESS_FLAGS flags);
    ~FakeDevice() override = default;
    void CreatePortInfo() override;
    // The remote device port, made and registered on the first call, gone with the device.
    GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) override;
    GC_ERROR OpenDataStreamImpl(uint32_t index, DS_HANDLE* phDataStream) override;
    void Close() override;

private:
    PORT_HANDLE m_remotePort = nullptr;
};

class FakeInterface : public CDefaultInterface {
public:
    using CDefaultInterface::CDefaultInterface;
    ~FakeInterface() override = default;
    void CreatePortInfo() override;
    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS flags,
                            DEV_HANDLE* phDevice) override;
};

class FakeSystem : public CDefaultSystem {
public:
    using CDefaultSystem::CDefaultSystem;
    ~FakeSystem() override { CDefaultSystem::Close(); }
    void CreatePortInfo() override { CDefaultModule<ISystem>::CreatePortInfo(); }
    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) override;

protected:
    GC_ERROR OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) override;
};

// The stream module behind a data-stream handle (the test's view of the engine).
std::shared_ptr<FakeStream> StreamOf(DS_HANDLE h);
std::shared_ptr<FakeDevice> DeviceOf(DEV_HANDLE h);

}  // namespace fake
