#pragma once
// The data-stream module of one GigE Vision camera's stream channel. It owns a stream grabber
// (and the helper that names its parameters), points the camera's stream channel at it, hands
// the consumer's buffers to it and collects the filled ones into the framework's output queue.
// Its own registers (0xA00-0xA98, see StreamRegistersGEV.h) choose and tune the grabber, show
// its statistics and set where the camera sends the stream.
//
// The grab operations (PrepareGrab to ReleaseStreamGrabber) are virtual: the framework hooks
// call them virtually, so a subclass can answer the framework from buffers of its own and call
// this class's versions for the buffers it hands to the grabber. This class's versions use
// only its own prepared flag and grab event, never the virtual IsGrabPrepared/GetGrabEvent.
//
// A grabber is replaced only by building the new one first: a failure leaves the stream with
// its working grabber and its settings as they were.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gev/CDeviceInfoGEV.h"
#include "gev/CStreamBufferGEV.h"
#include "transport/gvcp/ControlChannel.h"
#include "gentl/modules/CDefaultStream.h"
#include "platform/ManualResetEvent.h"
#include "transport/gvsp/StreamGrabber.h"
#include "transport/gvsp/StreamParamHelper.h"

namespace rg::gev {

class CStreamGEV : public rg::gentl::CDefaultStream {
public:
    // Where the camera sends the stream: one destination per transmission type.
    enum TransmissionType : uint32_t {
        kUseCameraConfig = 0,
        kUnicast = 1,
        kMulticast = 2,
        kLimitedBroadcast = 3,
        kSubnetDirectedBroadcast = 4,
        kTransmissionTypeCount = 5,
    };
    // Default destinations (host byte order).
    static constexpr uint32_t kDefaultMulticastGroup = 0xEF000001;  // 239.0.0.1
    static constexpr uint16_t kDefaultMulticastPort = 49152;
    static constexpr uint16_t kDefaultLimitedBroadcastPort = 49153;
    static constexpr uint16_t kDefaultSubnetBroadcastPort = 49154;
    static constexpr uint32_t kDefaultReceiveWindow = 10;

    // accessStatus is the device's DEVICE_ACCESS_STATUS: 1 read/write (control), 2 read only
    // (monitor: the camera's own stream configuration is received, nothing is written to it).
    CStreamGEV(rg::gentl::IEnumerationInfoPtr streamInfo, void* hParent,
               const CDeviceInfoGEV& deviceInfo, uint32_t channelIndex,
               Lx::ControlChannel* controlChannel, void* remotePort, uint32_t accessStatus);
    ~CStreamGEV() override;

    GC_ERROR Open() override;
    void Close() override;
    void CreatePortInfo() override;
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;

    // Framework hooks.
    std::shared_ptr<rg::gentl::CQueueableStreamBuffer> CreateBuffer(uint64_t index) override;
    GC_ERROR PrepareAcquisition() override;
    GC_ERROR FlushToFillQueue(uint32_t targetBit, int mode) override;
    GC_ERROR ReleaseAcquisition() override;
    GC_ERROR StartAcquisitionHook() override { return GC_ERR_SUCCESS; }
    GC_ERROR StopAcquisitionHook() override { return GC_ERR_SUCCESS; }
    GC_ERROR AnnounceBufferHook(rg::gentl::CQueueableStreamBuffer*) override {
        return GC_ERR_SUCCESS;
    }
    GC_ERROR RevokeBufferHook(rg::gentl::CQueueableStreamBuffer* pBuffer) override;
    GC_ERROR QueueBufferHook(rg::gentl::CQueueableStreamBuffer* pBuffer) override;
    rg::ManualResetEventPtr GetNewBufferWaitHandle() override { return GetGrabEvent(); }
    GC_ERROR LowLevelUpdateQueues() override;
    GC_ERROR GetPayloadSize(uint64_t* size) override {
        *size = 0;
        return GC_ERR_SUCCESS;
    }

    // Grab operations.
    using rg::gentl::CDefaultStream::QueueBuffer;
    virtual void TraceQueues(const char* text);
    virtual GC_ERROR CreateStreamGrabber(Lx::StreamGrabberType type);
    virtual GC_ERROR PrepareGrab(uint32_t maxBuffers, uint64_t largestBufferSize);
    virtual bool IsGrabPrepared();
    virtual rg::ManualResetEventPtr GetGrabEvent();
    // Waits up to timeoutMs for a delivered buffer. Takes the module lock only around the
    // grabber, not for the wait, so a thread of a subclass can wait here while consumer calls go
    // on. GC_ERR_NO_DATA when not prepared or nothing came in time.
    virtual GC_ERROR RetrieveBuffer(CStreamBufferGEV** ppBuffer, uint32_t timeoutMs);
    virtual GC_ERROR QueueBuffer(CStreamBufferGEV* pBuffer);
    virtual GC_ERROR DetachBuffer(CStreamBufferGEV* pBuffer);
    virtual GC_ERROR FlushGrabber();
    virtual GC_ERROR FinishGrab();
    virtual GC_ERROR ReleaseStreamGrabber();

    // The packet size the camera uses now (SCPS of the channel).
    LxStatus GetPacketSize(uint16_t* size);

    // IRegisterSpace: the framework's registers, then the GigE Vision ones.
    bool OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;

    uint32_t GetTransmissionType();
    // The destination of a transmission type (network byte order).
    sockaddr_in GetDestination(uint32_t transmissionType);

protected:
    Lx::ControlChannel* ControlChannel() const { return m_controlChannel; }
    void* RemotePort() const { return m_remotePort; }
    Lx::StreamGrabber* Grabber() const { return m_grabber; }
    uint32_t ChannelIndex() const { return m_channelIndex; }
    bool IsMonitor() const { return m_accessStatus != DEVICE_ACCESS_STATUS_READWRITE; }

private:
    // Builds a grabber of `type` for `destination` and its helper, then drops the old pair.
    // Call only while not prepared; a failure keeps the old grabber.
    LxStatus BuildGrabber(Lx::StreamGrabberType type, const sockaddr_in& destination);
    // A grabber and its helper for `destination`, or nothing and the failure.
    LxStatus MakeGrabber(Lx::StreamGrabberType type, const sockaddr_in& destination,
                         Lx::StreamGrabber** grabber, Lx::StreamParamHelper** helper);
    // BuildGrabber for a register write: refused while prepared; failures throw the register
    // message for `address`.
    void ChangeGrabber(uint64_t address, Lx::StreamGrabberType type,
                       const sockaddr_in& destination);
    // Moves delivered buffers from the to-fill queue to the target queue.
    GC_ERROR RetrieveCompletedBuffers(uint32_t targetBit, int mode);
    // 64-bit block ids are used only with a device that cannot do without them.
    LxStatus ConfigureGvsp(bool extendedIdsWanted, bool* extendedIdsInUse);
    // The camera's current destination (SCDA, SCP); false when it cannot be read.
    bool ReadCameraDestination(sockaddr_in* destination);
    // A monitor receives a stream the camera sends to a group or broadcast address only: a
    // unicast stream belongs to the application that controls the camera. The refusal's text
    // for such a destination, empty when the monitor may receive at it.
    std::string MonitorRefusal(const sockaddr_in& cameraDestination) const;
    // Applies the tuning registers to the grabber. Throws std::runtime_error on a refusal.
    LxStatus ApplyGrabberSettings();
    void SetTransmissionType(uint32_t type, uint64_t address);
    void SetDestinationAddress(uint32_t address, uint64_t registerAddress);
    void SetDestinationPort(uint32_t port, uint64_t address);
    // Shows the current destination in the DestinationAddr and DestinationPort registers.
    void PublishDestination();
    // Releases helper and grabber.
    void DropGrabber();
    void DeclareGevRegisters();

    Lx::StreamGrabber* m_grabber = nullptr;
    void* const m_remotePort;
    Lx::ControlChannel* const m_controlChannel;
    const uint32_t m_channelIndex;
    rg::ManualResetEventPtr m_grabEvent;
    sockaddr_in m_localAddress{};
    sockaddr_in m_cameraAddress{};
    uint32_t m_subnetMask = 0;
    uint32_t m_transmissionType = kUseCameraConfig;
    std::array<sockaddr_in, kTransmissionTypeCount> m_destinations{};
    Lx::StreamGrabberType m_grabberType = Lx::kStreamGrabberSocket;
    Lx::StreamParamHelper* m_helper = nullptr;
    bool m_socketAvailable = false;
    bool m_nicDriverAvailable = false;
    bool m_filterDriverAvailable = false;
    bool m_prepared = false;
    uint32_t m_receiveWindow = kDefaultReceiveWindow;
    const uint32_t m_accessStatus;
    uint64_t m_underrunCount = 0;
};

}  // namespace rg::gev
