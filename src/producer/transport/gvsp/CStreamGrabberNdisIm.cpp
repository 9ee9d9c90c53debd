/*
 * Implements a stream grabber whose buffers are handled by an NDIS IM filter driver, each
 * operation being a control request with a small record. Create finds the adapter and Open binds
 * the socket, joins the group and opens the driver. After that resources are allocated, buffers
 * attached, queued and retrieved, and finally detached. Every attached buffer holds a reference on
 * its grabber, so the object can outlive Release. A generation counter, raised by FreeResources
 * and Release, tells a buffer whether the driver still has to be asked to detach it.
 */
#include "transport/gvsp/CStreamGrabberNdisIm.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <vector>

#include "transport/base/LxTrace.h"
#include "transport/gvsp/StreamGrabberAddresses.h"
#include "transport/posix/NetworkAdapters.h"

namespace LxImp::Posix {

namespace {

// Copies bytes instead of casting the record pointer, so an offset needs no alignment. The value
// goes in host byte order, and the explicit template argument at each call fixes the field's
// width.
template <typename T>
void Put(uint8_t* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}
template <typename T>
T Get(const uint8_t* record, size_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// The filter driver names an adapter by its device path.
LxStatus AdapterPath(const char* adapter, std::string* path) {
    char buf[269];
    // snprintf answers the length the full text would have, so a result equal to the buffer size
    // already means truncation. The prefix takes 8 characters and the terminator 1, which leaves
    // 260 for the adapter name.
    if (std::snprintf(buf, sizeof buf, "\\DEVICE\\%s", adapter) >= static_cast<int>(sizeof buf)) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Internal buffer overflow while formatting adapter path. hr = 0x%08X.",
                 LxValue(LX_E_BUFFER_OVERFLOW));
        return LX_E_BUFFER_OVERFLOW;
    }
    *path = buf;
    return LX_OK;
}

// 16 characters hold the longest dotted address, 15 characters and a NUL. The caller supplies the
// buffer, so one trace call can print two addresses from two buffers.
const char* AddressText(const sockaddr_in& a, char (&text)[16]) {
    return LxAddressText(a.sin_addr.s_addr, text);
}

}  // namespace

// Available means that the control device answers the probe and that the driver is bound to the
// adapter owning the local address. The first step that fails decides the status.
LxStatus IsFilterDriverAvailable(const sockaddr_in& local) {
    std::unique_ptr<IControlDevice> device;
    LxStatus s = ProbeControlDevice(CStreamGrabberNdisIm::kControlDeviceName, LX_OK, &device);
    if (s != LX_OK) return s;
    char adapter[256];
    if ((s = FindAdapterName(local, adapter, sizeof adapter, nullptr)) != LX_OK) return s;
    std::string path;
    if ((s = AdapterPath(adapter, &path)) != LX_OK) return s;
    return FindBinding(device.get(), 4096, ToDriverText(path), "NDIS IM filter driver");
}

LxStatus CStreamGrabberNdisIm::Create(uint16_t channel, const sockaddr_in& camera,
                                      const sockaddr_in& local, const sockaddr_in& multicast,
                                      Lx::StreamGrabber** out) {
    if (!out) return LX_E_INVALID_PARAMETER;
    *out = nullptr;
    // Checked before anything is allocated, so a refusal here needs no clean-up.
    if (const LxStatus s = CheckStreamAddresses(camera, local, multicast); s != LX_OK) return s;
    auto* g = new (std::nothrow) CStreamGrabberNdisIm;
    if (!g) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to allocate NDIS IM stream grabber.");
        return LX_E_OUT_OF_MEMORY;
    }
    char adapter[256];
    LxStatus s = FindAdapterName(local, adapter, sizeof adapter, nullptr);
    std::string path;
    if (s == LX_OK) s = AdapterPath(adapter, &path);
    if (s != LX_OK) {
        char text[16];
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to find adapter to interface %s. Status = 0x%08X.",
                 AddressText(local, text), LxValue(s));
        (void)g->Release();  // answers LX_OK always
        return s;
    }
    // Open takes over g: it either hands it out through out or releases it, so g must not be used
    // here afterwards.
    return Open(g, kControlDeviceName, path, channel, camera, local, multicast, out);
}

LxStatus CStreamGrabberNdisIm::Open(CStreamGrabberNdisIm* g, const char* deviceName,
                                    const std::string& adapter, uint16_t channel,
                                    const sockaddr_in& camera, const sockaddr_in& local,
                                    const sockaddr_in& multicast, Lx::StreamGrabber** out) {
    g->m_camera = camera;
    g->m_channel = channel;
    // Every failure after this point leaves through Release, which copes with a half-opened
    // grabber. out is set only at the very end and so keeps the null from Create.
    auto fail = [g](LxStatus s) {
        (void)g->Release();  // answers LX_OK always
        return s;
    };
    // The socket reserves the local port the camera streams to and carries the membership.
    LxStatus s = g->m_socket.OpenAndBind(local);
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to open socket for NDIS IM stream grabber. Status = 0x%08X.", LxValue(s));
        return fail(s);
    }
    // Needs the socket opened above, because the group membership belongs to that socket.
    if ((s = JoinStreamGroup(g->m_socket, multicast, local)) != LX_OK) return fail(s);
    if ((s = OpenControlDevice(deviceName, &g->m_device)) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to open control device %s. Status = 0x%08X.", deviceName, LxValue(s));
        return fail(s);
    }
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO, "Opening adapter %s.", adapter.c_str());
    const std::u16string name = ToDriverText(adapter);
    // The driver gets the size in bytes, not characters: a path of 20 UTF-16 units is sent as 40
    // bytes. The terminator is not counted.
    if ((s = g->Request(kIoctlOpenAdapter, name.data(),
                        static_cast<uint32_t>(name.size() * sizeof(char16_t)), nullptr, 0,
                        nullptr)) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to open adapter %s. Status = 0x%08x.",
                 adapter.c_str(), LxValue(s));
        return fail(s);
    }
    *out = g;
    return LX_OK;
}

// The one way to the driver for the grabber and its buffer contexts. It uses m_device, which is
// set by Open and empty again after Release.
LxStatus CStreamGrabberNdisIm::Request(uint32_t code, const void* input, uint32_t inputSize,
                                       void* output, uint32_t outputSize, uint32_t* bytes) {
    return DriverIoControl(m_device.get(), code, input, inputSize, output, outputSize, bytes);
}

LxStatus CStreamGrabberNdisIm::Release() {
    // Raised first, so buffers still attached see another generation and their Detach frees them
    // without a driver request.
    m_generation.fetch_add(1);
    m_device.reset();  // closes the control device; no free-resources request is sent
    // Let go only after the device is closed, because the driver was given this event's address.
    m_event.reset();
    // Must stay the last access to the object: if no buffer context holds a reference any more,
    // the grabber may be gone after it.
    DropRef();
    return LX_OK;
}

LxStatus CStreamGrabberNdisIm::GetProperty(uint32_t tag, void* value, uint64_t size,
                                           uint64_t* sizeOut) {
    // The size limit exists because the request carries 32-bit sizes. sizeOut is written on
    // success only.
    if (!value || size > UINT32_MAX) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Invalid buffer for GetProperty.");
        return LX_E_INVALID_PARAMETER;
    }
    uint32_t bytes = 0;
    const LxStatus s =
        Request(kIoctlGetStreamParameter, &tag, 4, value, static_cast<uint32_t>(size), &bytes);
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to get stream parameter: 0x%08X",
                 LxValue(s));
        return s;
    }
    if (sizeOut) *sizeOut = bytes;
    return LX_OK;
}

LxStatus CStreamGrabberNdisIm::SetProperty(uint32_t tag, const void* value, uint64_t size) {
    // The request is 4 bytes longer than the value and its size must still fit 32 bits: the
    // largest accepted value, UINT32_MAX - 4 bytes, gives a request of exactly UINT32_MAX.
    if (!value || size > UINT32_MAX - 4) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Invalid buffer for SetProperty.");
        return LX_E_INVALID_PARAMETER;
    }
    std::vector<uint8_t> request;
    try {
        request.resize(size + 4);
    } catch (const std::bad_alloc&) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to allocate %llu byte buffer to assemble Set Stream Parameter request.",
                 static_cast<unsigned long long>(size + 4));
        return LX_E_OUT_OF_MEMORY;
    }
    // The tag travels in front of the value in one block, so an 8-byte value makes a 12-byte
    // request.
    std::memcpy(request.data(), &tag, 4);
    std::memcpy(request.data() + 4, value, size);
    const LxStatus s = Request(kIoctlSetStreamParameter, request.data(),
                               static_cast<uint32_t>(request.size()), nullptr, 0, nullptr);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to set stream parameter %d: 0x%08X",
                 tag, LxValue(s));
    return s;
}

LxStatus CStreamGrabberNdisIm::GetLocalAddress(sockaddr_in* address) {
    if (!address) return LX_E_INVALID_PARAMETER;
    m_socket.GetLocalAddress(address);
    return LX_OK;
}

// Unlike GetLocalAddress, a null pointer is accepted here and still answers LX_OK.
LxStatus CStreamGrabberNdisIm::GetType(Lx::StreamGrabberType* type) {
    if (type) *type = Lx::kStreamGrabberNdisIm;
    return LX_OK;
}

LxStatus CStreamGrabberNdisIm::AllocateResources(uint32_t maxBuffers, uint64_t largestPayload,
                                                 uint16_t packetSize, uint32_t receiveWindow,
                                                 bool) {
    sockaddr_in local{};
    // Asks the socket for the address it is bound to, since the one passed to Open is not kept.
    m_socket.GetLocalAddress(&local);
    uint8_t mac[6] = {};
    // The broadcast address stands for no single camera, so there is no MAC address to look up and
    // the six zero bytes are sent.
    if (m_camera.sin_addr.s_addr != INADDR_BROADCAST) {
        const LxStatus s = GetCameraMac(m_camera.sin_addr, mac);
        if (s != LX_OK) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to retrieve camera MAC address. Status = 0x%08x.", LxValue(s));
            return s;
        }
    }
    // Zeroed first, so the gaps between the fields, such as bytes 6-7 and 14-15, reach the driver
    // as zeros. IP addresses and ports are copied from sockaddr_in and stay in network byte order;
    // the sizes and counts are in host order.
    uint8_t r[kAllocateRecordSize] = {};
    Put<uint32_t>(r, 0, m_camera.sin_addr.s_addr);
    Put<uint16_t>(r, 4, m_camera.sin_port);
    std::memcpy(r + 8, mac, 6);
    Put<uint32_t>(r, 16, local.sin_addr.s_addr);
    Put<uint16_t>(r, 20, local.sin_port);
    // The record holds the local endpoint twice: at 16 as the local address and here as the
    // stream's destination, as the trace below also shows.
    Put<uint32_t>(r, 24, local.sin_addr.s_addr);
    Put<uint16_t>(r, 28, local.sin_port);
    Put<uint64_t>(r, 32, largestPayload);
    Put<uint32_t>(r, 40, maxBuffers);
    // A window of 0 means as many as there are buffers: 16 buffers with window 0 send 16, with
    // window 4 they send 4.
    Put<uint32_t>(r, 44, receiveWindow ? receiveWindow : maxBuffers);
    Put<uint16_t>(r, 48, packetSize);
    Put<uint16_t>(r, 50, static_cast<uint16_t>(m_channel));
    char c[16], l[16];
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO,
             "Allocating resources Camera=%s:%hu, Local=%s:%hu, Stream=%s:%hu, PacketSize=%hu",
             AddressText(m_camera, c), ntohs(m_camera.sin_port), AddressText(local, l),
             ntohs(local.sin_port), l, ntohs(local.sin_port), packetSize);
    const LxStatus s = Request(kIoctlAllocateResources, r, sizeof r, nullptr, 0, nullptr);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to allocate resources with driver: 0x%08x", LxValue(s));
    return s;
}

LxStatus CStreamGrabberNdisIm::FreeResources() {
    // Makes the handles attached so far outdated. One attached in generation 3 finds 4 at its
    // Detach and is deleted without asking the driver.
    m_generation.fetch_add(1);
    return Request(kIoctlFreeResources, nullptr, 0, nullptr, 0, nullptr);
}

// On success the caller owns the handle until its Detach answers LX_OK. The memory behind leader,
// payload and trailer is passed to the driver by address and not copied here.
LxStatus CStreamGrabberNdisIm::AttachBuffer(void* leader, uint32_t leaderSize, void* payload,
                                            uint64_t payloadSize, void* trailer,
                                            uint32_t trailerSize, uintptr_t userContext,
                                            AttachedBuffer** buffer) {
    if (!buffer) return LX_E_INVALID_PARAMETER;
    *buffer = nullptr;
    // The record carries 16-bit leader and trailer sizes.
    if (leaderSize > 0xFFFF || trailerSize > 0xFFFF) return LX_E_INVALID_PARAMETER;
    // Created before the request because its own address is part of the record. It remembers the
    // current generation for Detach.
    auto* c = new (std::nothrow) CBufferContext(this, userContext, m_generation.load());
    if (!c) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to allocate buffer context");
        return LX_E_OUT_OF_MEMORY;
    }
    uint8_t r[kAttachRecordSize] = {};
    Put<uint64_t>(r, 0, reinterpret_cast<uintptr_t>(leader));
    Put<uint16_t>(r, 8, static_cast<uint16_t>(leaderSize));
    Put<uint64_t>(r, 16, reinterpret_cast<uintptr_t>(payload));
    Put<uint64_t>(r, 24, payloadSize);
    Put<uint64_t>(r, 32, reinterpret_cast<uintptr_t>(trailer));
    Put<uint16_t>(r, 40, static_cast<uint16_t>(trailerSize));
    // The context's address serves as the driver's cookie for this buffer; RetrieveBuffer reads it
    // back at offset 8 of its own record.
    Put<uint64_t>(r, 48, reinterpret_cast<uintptr_t>(c));
    uint32_t id = 0, bytes = 0;
    const LxStatus s = Request(kIoctlAttachBuffer, r, sizeof r, &id, sizeof id, &bytes);
    // Success needs a complete 4-byte identifier. A request that succeeds with another size is
    // turned into LX_E_NOT_AVAILABLE, so the caller never gets LX_OK without a handle.
    if (s != LX_OK || bytes != sizeof id) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to attach buffer with driver: 0x%08x",
                 LxValue(s));
        delete c;
        return s != LX_OK ? s : LX_E_NOT_AVAILABLE;
    }
    // Needed before the handle is given out: Queue and Detach name the buffer to the driver by
    // this identifier.
    c->SetBufferId(id);
    *buffer = c;
    return LX_OK;
}

// Two results must be kept apart: the returned status says whether a record was fetched,
// info->status how the grab of that buffer ended. On failure neither output is written.
LxStatus CStreamGrabberNdisIm::RetrieveBuffer(uintptr_t* userContext, Lx::GrabbedBufferInfo* info) {
    if (!info) return LX_E_INVALID_PARAMETER;
    uint8_t r[kRetrieveRecordSize] = {};
    uint32_t bytes = 0;
    LxStatus s = Request(kIoctlRetrieveBuffer, nullptr, 0, r, sizeof r, &bytes);
    if (s == LX_OK && bytes != sizeof r) s = LX_E_NOT_AVAILABLE;  // a short record names no buffer
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to retrieve buffer: 0x%08x",
                 LxValue(s));
        return s;
    }
    // This is the pointer AttachBuffer put into its record, so it is valid only while that handle
    // has not been deleted by Detach.
    auto* c = reinterpret_cast<CBufferContext*>(static_cast<uintptr_t>(Get<uint64_t>(r, 8)));
    info->status = LxStatus{Get<uint32_t>(r, 0)};  // the driver answers transport statuses
    info->payloadBytes = Get<uint64_t>(r, 16);
    info->leaderBytes = Get<uint16_t>(r, 24);
    info->trailerBytes = Get<uint16_t>(r, 26);
    info->blockId = Get<uint16_t>(r, 28);
    if (userContext) *userContext = c ? c->UserContext() : 0;
    return LX_OK;
}

LxStatus CStreamGrabberNdisIm::RegisterEvent(rg::ManualResetEventPtr event) {
    // The driver gets the event's address; the grabber keeps the event alive while it may be set.
    const uint64_t handle = reinterpret_cast<uintptr_t>(event.get());
    const LxStatus s = Request(kIoctlRegisterEvent, &handle, sizeof handle, nullptr, 0, nullptr);
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to register event: 0x%08x", LxValue(s));
        return s;
    }
    // Replaced only after the driver accepted the new event. Until then, and after a failure, the
    // previous event stays alive because the driver may still hold its address.
    m_event = std::move(event);
    return LX_OK;
}

LxStatus CStreamGrabberNdisIm::Flush() {
    const LxStatus s = Request(kIoctlFlush, nullptr, 0, nullptr, 0, nullptr);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to flush: 0x%08x", LxValue(s));
    return s;
}

CStreamGrabberNdisIm::CBufferContext::CBufferContext(CStreamGrabberNdisIm* grabber,
                                                     uintptr_t userContext, uint32_t generation)
    : m_grabber(grabber), m_userContext(userContext), m_generation(generation) {
    // Keeps the grabber alive for the handle's later calls, even when Release comes before Detach.
    // The destructor gives the reference back.
    m_grabber->AddRef();
}

CStreamGrabberNdisIm::CBufferContext::~CBufferContext() {
    m_grabber->DropRef();
}

LxStatus CStreamGrabberNdisIm::CBufferContext::Queue() {
    const LxStatus s =
        m_grabber->Request(kIoctlQueueBuffer, &m_bufferId, sizeof m_bufferId, nullptr, 0, nullptr);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to queue buffer with driver: 0x%08x",
                 LxValue(s));
    return s;
}

LxStatus CStreamGrabberNdisIm::CBufferContext::Detach() {
    // The driver is asked only if the buffer belongs to the current allocation and the device is
    // still open. After FreeResources or Release the handle is simply deleted.
    if (m_grabber->m_generation.load() == m_generation && m_grabber->m_device) {
        const LxStatus s = m_grabber->Request(kIoctlDetachBuffer, &m_bufferId, sizeof m_bufferId,
                                              nullptr, 0, nullptr);
        if (s != LX_OK) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to detach buffer with driver: 0x%08x", LxValue(s));
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to detach buffer. Status = 0x%08X.",
                     LxValue(s));
            return s;  // the handle stays, so the detach can be tried again
        }
    }
    // Ends the handle and drops its reference on the grabber, which may be the last one. Nothing
    // of either object may be touched after this.
    delete this;
    return LX_OK;
}

}  // namespace LxImp::Posix
