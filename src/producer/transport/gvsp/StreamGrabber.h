#pragma once
// A stream grabber receives the GVSP stream of one stream channel into buffers that its user
// attaches. Three kinds share this interface: the UDP socket grabber (always there) and two
// that leave reception to a network driver when one is installed.

#include <netinet/in.h>

#include <cstdint>

#include "platform/ManualResetEvent.h"
#include "transport/base/LxStatus.h"

namespace Lx {

using StreamGrabberType = uint32_t;
constexpr StreamGrabberType kStreamGrabberNdisIm = 0;  // NDIS intermediate filter driver
constexpr StreamGrabberType kStreamGrabberNi = 1;      // NIC performance driver
constexpr StreamGrabberType kStreamGrabberSocket = 2;  // UDP socket, receive thread, vedevov

// What RetrieveBuffer tells about one delivered buffer. status LX_OK = complete,
// LX_E_BUFFER_INCOMPLETE = packets missing, LX_E_BUFFER_FLUSHED = delivered by a flush.
struct GrabbedBufferInfo {
    LxStatus status = LX_OK;
    uint64_t leaderBytes = 0;
    uint64_t payloadBytes = 0;
    uint64_t trailerBytes = 0;
    uint64_t blockId = 0;
    // The user's count of cutting starts (NoteStarts) when the block's first packet came, and
    // whether some
    // packet of it came flagged resent or was asked for by this grabber.
    uint32_t starts = 0;
    bool resent = false;
    bool asked = false;
};

// Reference counted: Release drops the creator's reference and every attached buffer holds one
// of its own, so the object lives until the last of them is gone.
class StreamGrabber {
public:
    class AttachedBuffer {
    public:
        // Hands the buffer to the grabber to be filled.
        virtual LxStatus Queue() = 0;
        // Removes the buffer from the grabber (when its resources are still those it was
        // attached to) and destroys the handle.
        virtual LxStatus Detach() = 0;

    protected:
        ~AttachedBuffer() = default;
    };

    virtual LxStatus Release() = 0;
    virtual LxStatus GetProperty(uint32_t tag, void* value, uint64_t size, uint64_t* sizeOut) = 0;
    virtual LxStatus SetProperty(uint32_t tag, const void* value, uint64_t size) = 0;
    virtual LxStatus GetLocalAddress(sockaddr_in* address) = 0;
    virtual LxStatus GetType(StreamGrabberType* type) = 0;
    virtual LxStatus AllocateResources(uint32_t maxBuffers, uint64_t largestPayload,
                                       uint16_t packetSize, uint32_t receiveWindow,
                                       bool extendedIds) = 0;
    virtual LxStatus FreeResources() = 0;
    virtual LxStatus AttachBuffer(void* leader, uint32_t leaderSize, void* payload,
                                  uint64_t payloadSize, void* trailer, uint32_t trailerSize,
                                  uintptr_t userContext, AttachedBuffer** buffer) = 0;
    virtual LxStatus RetrieveBuffer(uintptr_t* userContext, GrabbedBufferInfo* info) = 0;
    // The event is set while delivered buffers wait; null unregisters.
    virtual LxStatus RegisterEvent(rg::ManualResetEventPtr event) = 0;
    virtual LxStatus Flush() = 0;
    // Delivers the buffers of the frames the camera has sent whole but that still wait in the
    // grabber behind one awaiting its packets, ahead of that one: a discarding flush drops them
    // with the frames finished before it. Every frame not yet complete (being received, or
    // awaiting resends) stays and is delivered in its turn. A grabber that leaves reassembly
    // to a driver has nothing of this kind to deliver.
    virtual LxStatus DeliverComplete() = 0;
    // The starts the user carried to the camera, and those that cut its acquisition (see
    // GvspStreamNoteStarts). A grabber that leaves reassembly to a driver notes nothing.
    virtual LxStatus NoteStarts(uint32_t carried, uint32_t cutting) {
        (void)carried, (void)cutting;
        return LX_OK;
    }

    // Missing addresses stand for: camera 255.255.255.255, local 0.0.0.0, multicast
    // 255.255.255.255 (no group). A multicast address given names where the camera sends when
    // that is not this host's own address: a group (joined on the local interface) or a
    // broadcast address. The socket grabber then takes the stream at that shared destination
    // instead of at the local address alone. Only a socket of a group or broadcast stream lets
    // other sockets bind its port: a port that receives a unicast stream is its grabber's
    // alone, so no other process can take that stream from it.
    static LxStatus Create(StreamGrabberType type, uint16_t channel, const sockaddr_in* camera,
                           const sockaddr_in* local, const sockaddr_in* multicast,
                           StreamGrabber** grabber);
    // LX_OK when a grabber of this type can serve the interface that owns the local address.
    static LxStatus IsAvailable(StreamGrabberType type, const sockaddr_in* camera,
                                const sockaddr_in* local);
    // The type a stream takes: the NIC driver when it serves the interface, else the filter
    // driver, else the socket grabber.
    static StreamGrabberType Choose(const sockaddr_in* camera, const sockaddr_in* local);

protected:
    ~StreamGrabber() = default;
};

// True for an address that many receivers share: a multicast group, the limited broadcast
// address or the broadcast address of one of this host's adapters (address in network order).
bool IsSharedStreamAddress(in_addr_t address);

}  // namespace Lx
