#pragma once
// Stream grabber that leaves GVSP reception to the NDIS intermediate filter driver
// ("RadaRezu") and only drives it through requests on its control device. The NIC
// performance driver's grabber (CStreamGrabberNi) is the same but for the device, how the
// adapter is named and its type.

#include <atomic>
#include <memory>
#include <string>

#include "transport/posix/CRefCounted.h"
#include "transport/posix/CUdpSocket.h"
#include "transport/gvsp/IControlDevice.h"
#include "transport/gvsp/StreamGrabber.h"

namespace LxImp::Posix {

// LX_OK when the filter driver is bound to the adapter that owns the local address,
// LX_I_NO_DATA when it is not (or not installed), another status on errors.
LxStatus IsFilterDriverAvailable(const sockaddr_in& local);

class CStreamGrabberNdisIm : public CRefCounted, public Lx::StreamGrabber {
public:
    static constexpr const char* kControlDeviceName = "RadaRezu";

    static LxStatus Create(uint16_t channel, const sockaddr_in& camera, const sockaddr_in& local,
                           const sockaddr_in& multicast, Lx::StreamGrabber** grabber);

    LxStatus Release() override;
    LxStatus GetProperty(uint32_t tag, void* value, uint64_t size, uint64_t* sizeOut) override;
    LxStatus SetProperty(uint32_t tag, const void* value, uint64_t size) override;
    LxStatus GetLocalAddress(sockaddr_in* address) override;
    LxStatus GetType(Lx::StreamGrabberType* type) override;
    LxStatus AllocateResources(uint32_t maxBuffers, uint64_t largestPayload, uint16_t packetSize,
                               uint32_t receiveWindow, bool extendedIds) override;
    LxStatus FreeResources() override;
    LxStatus AttachBuffer(void* leader, uint32_t leaderSize, void* payload, uint64_t payloadSize,
                          void* trailer, uint32_t trailerSize, uintptr_t userContext,
                          AttachedBuffer** buffer) override;
    LxStatus RetrieveBuffer(uintptr_t* userContext, Lx::GrabbedBufferInfo* info) override;
    LxStatus RegisterEvent(rg::ManualResetEventPtr event) override;
    LxStatus Flush() override;
    // The driver keeps its frames until it hands them out: nothing to deliver early.
    LxStatus DeliverComplete() override { return LX_OK; }

    class CBufferContext final : public AttachedBuffer {
    public:
        CBufferContext(CStreamGrabberNdisIm* grabber, uintptr_t userContext, uint32_t generation);
        virtual ~CBufferContext();
        LxStatus Queue() override;
        LxStatus Detach() override;

        uintptr_t UserContext() const { return m_userContext; }
        void SetBufferId(uint32_t id) { m_bufferId = id; }

    private:
        CStreamGrabberNdisIm* m_grabber;
        uintptr_t m_userContext;
        uint32_t m_bufferId = 0;
        uint32_t m_generation;
    };

protected:
    CStreamGrabberNdisIm() = default;
    ~CStreamGrabberNdisIm() override = default;

    // Steps shared by both kinds once the object exists: addresses, socket, multicast group,
    // control device and the open-adapter request naming `adapter`.
    static LxStatus Open(CStreamGrabberNdisIm* grabber, const char* deviceName,
                         const std::string& adapter, uint16_t channel, const sockaddr_in& camera,
                         const sockaddr_in& local, const sockaddr_in& multicast,
                         Lx::StreamGrabber** out);

private:
    LxStatus Request(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* bytes);

    std::unique_ptr<IControlDevice> m_device;
    std::atomic<uint32_t> m_generation{0};
    CUdpSocket m_socket;
    sockaddr_in m_camera{};
    uint32_t m_channel = 0;
    // Kept alive while the driver may set it.
    rg::ManualResetEventPtr m_event;
};

}  // namespace LxImp::Posix
