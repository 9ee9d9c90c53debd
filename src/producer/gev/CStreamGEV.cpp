/*
 * Moves image buffers between the framework's queues and a transport stream grabber, and sets up
 * the camera's stream channel for it. Open picks a grabber type and builds the grabber,
 * PrepareGrab allocates its resources and points the camera at it, QueueBuffer and RetrieveBuffer
 * pass buffers in and out, and FinishGrab undoes the preparation. m_prepared marks the span in
 * which frames can be retrieved, and m_toFill holds the buffers lent to the grabber. A monitor
 * stream follows the destination already set in the camera and leaves its registers unwritten. The
 * hooks call each other with m_lock held, which is why it is recursive.
 */
#include "gev/CStreamGEV.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/core/ErrorText.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/CLastError.h"
#include "gev/StreamRegistersGEV.h"
#include "gentl/core/Trace.h"
#include "gev/TransportError.h"
#include "transport/base/BigEndian.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

// Bootstrap registers of stream channel n (stride 0x40) and of the device.
constexpr uint32_t kRegVersion = 0x0000;
constexpr uint32_t kRegGvspCapability = 0x092C;
constexpr uint32_t kRegGvspConfiguration = 0x0960;
constexpr uint32_t kGvspLegacyIds = 0x40000000;    // capability: 16-bit block ids still served
constexpr uint32_t kGvspExtendedIds = 0x40000000;  // configuration: 64-bit block ids on
constexpr uint32_t kRegScps0 = 0x0D04;
// Distance between the register blocks of neighbouring channels: the register at 0x0D04 for
// channel 0 is at 0x0D84 for channel 2.
constexpr uint32_t kChannelStride = 0x40;

GC_ERROR Report(LxStatus status) {
    return StoreTransportError(status, kTraceStream);
}

// A refusal is GC_ERR_ACCESS_DENIED, not a transport failure: the stream answers that code, so
// the consumer gets it both as the result and from GCGetLastError, with the reason as its text.
GC_ERROR RefuseMonitor(const std::string& text) {
    RG_TRACE(kTraceStream, 2, "%s", text.c_str());
    return StoreLastError(GC_ERR_ACCESS_DENIED, text.c_str());
}

std::string AddressText(const sockaddr_in& a) {
    // Zero-filled, so a failed conversion yields an empty text rather than stray bytes.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// Takes address and port in host byte order and stores both in network order, as the socket
// structures need them.
sockaddr_in Ipv4(uint32_t hostOrderAddress, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrderAddress);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

// controlChannel is kept as a plain pointer and not released by this class. It must stay valid
// until Close has run, because FinishGrab closes the stream channel through it. The other copies
// taken here come from the device record, so the stream does not refer to deviceInfo later.
CStreamGEV::CStreamGEV(IEnumerationInfoPtr streamInfo, void* hParent,
                       const CDeviceInfoGEV& deviceInfo, uint32_t channelIndex,
                       Lx::ControlChannel* controlChannel, void* remotePort, uint32_t accessStatus)
    : CDefaultStream(std::move(streamInfo), hParent),
      m_remotePort(remotePort),
      m_controlChannel(controlChannel),
      m_channelIndex(channelIndex),
      m_grabEvent(std::make_shared<rg::ManualResetEvent>(false)),
      m_localAddress(deviceInfo.GetLocalAddress()),
      m_cameraAddress(deviceInfo.GetDeviceAddress()),
      m_subnetMask(deviceInfo.GetSubnetMask()),
      m_accessStatus(accessStatus) {
    m_localAddress.sin_family = AF_INET;
    m_cameraAddress.sin_family = AF_INET;
    // With read-write access the stream tells the camera where to send; with any other status it
    // starts from what the camera is already configured for.
    m_transmissionType =
        accessStatus == DEVICE_ACCESS_STATUS_READWRITE ? kUnicast : kUseCameraConfig;
    m_destinations[kUseCameraConfig] = Ipv4(0, 0);
    m_destinations[kUnicast] = m_localAddress;
    // Port 0 asks for no particular port. The one really in use is read back from the grabber in
    // PrepareGrab and given to the camera there.
    m_destinations[kUnicast].sin_port = 0;
    m_destinations[kMulticast] = Ipv4(kDefaultMulticastGroup, kDefaultMulticastPort);
    m_destinations[kLimitedBroadcast] = Ipv4(INADDR_BROADCAST, kDefaultLimitedBroadcastPort);
    // Sets the host bits of the camera's address: with a mask of 0xFFFFFF00 the inverse is 0xFF,
    // so the last byte becomes 255. The address is brought to host order first because the mask is
    // held that way.
    m_destinations[kSubnetDirectedBroadcast] =
        Ipv4(ntohl(m_cameraAddress.sin_addr.s_addr) | ~m_subnetMask, kDefaultSubnetBroadcastPort);
    RG_TRACE(kTraceStream, 4, "Destination %s:%d", AddressText(m_cameraAddress).c_str(),
             ntohs(m_cameraAddress.sin_port));
}

CStreamGEV::~CStreamGEV() {
    // The qualified name fixes the call to this class's Close, since overrides of a derived class
    // are out of reach during destruction.
    CStreamGEV::Close();
}

// ---- life cycle ------------------------------------------------------------------------------

GC_ERROR CStreamGEV::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Probed cheapest first; the last available kind wins (NIC driver, filter driver, socket).
    bool any = false;
    const std::pair<Lx::StreamGrabberType, bool*> probes[] = {
        {Lx::kStreamGrabberSocket, &m_socketAvailable},
        {Lx::kStreamGrabberNdisIm, &m_filterDriverAvailable},
        {Lx::kStreamGrabberNi, &m_nicDriverAvailable},
    };
    // The loop does not stop at the first hit: each type's flag is recorded, and a later hit
    // replaces the earlier choice in m_grabberType.
    for (const auto& [type, flag] : probes) {
        *flag = Lx::StreamGrabber::IsAvailable(type, &m_cameraAddress, &m_localAddress) == LX_OK;
        if (*flag) {
            m_grabberType = type;
            any = true;
        }
    }
    if (!any) return static_cast<GC_ERROR>(LX_E_NOT_AVAILABLE);
    const GC_ERROR rc = CDefaultStream::Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    // The destination must be known before the grabber is built, because its port and address go
    // into the grabber. If the camera's registers cannot be read, opening goes on with address 0
    // and port 0, and PrepareGrab asks again.
    if (IsMonitor() && m_transmissionType == kUseCameraConfig) {
        sockaddr_in camera{};
        if (ReadCameraDestination(&camera)) {
            if (const std::string refusal = MonitorRefusal(camera); !refusal.empty())
                return RefuseMonitor(refusal);
            m_destinations[kUseCameraConfig] = camera;
        }
    }
    DeclareGevRegisters();
    return CreateStreamGrabber(m_grabberType);
}

void CStreamGEV::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The order matters: the buffers' attachments belong to the grabber, so they are detached and
    // the grab is finished while it still exists, and the grabber is released last. A thread still
    // waiting in RetrieveBuffer holds its own reference to the event dropped at the end.
    ReleaseAcquisition();
    CDefaultStream::Close();
    ReleaseStreamGrabber();
    m_grabEvent.reset();
}

void CStreamGEV::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo =
        std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kLittleEndian, kGevStreamPortId,
                                           "TLDataStream", "StreamPort", kGevIdentity);
}

GC_ERROR CStreamGEV::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // When there is no helper or the read fails, the last count obtained is answered again. A
    // closed stream leaves the question to the framework.
    if (iInfoCmd == STREAM_INFO_NUM_UNDERRUN && IsOpen()) {
        // Frames lost for want of a queued buffer: the grabber counts them.
        uint64_t v = 0;
        if (m_helper && m_helper->GetParameter64(Lx::StatisticBufferUnderrunCount, &v) == LX_OK)
            m_underrunCount = v;
        return WriteInfoUInt64(piType, pBuffer, piSize, m_underrunCount,
                               "STREAM_INFO_NUM_UNDERRUN");
    }
    return CDefaultStream::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

// The hooks below cast framework buffers to CStreamBufferGEV; creating that class here is what
// makes those casts succeed.
std::shared_ptr<CQueueableStreamBuffer> CStreamGEV::CreateBuffer(uint64_t index) {
    return std::make_shared<CStreamBufferGEV>(index, GetHandle());
}

// ---- framework hooks -------------------------------------------------------------------------

GC_ERROR CStreamGEV::PrepareAcquisition() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool automatic = AutoBufferProperties();
    const uint64_t minCount = automatic ? 100 : MaxNumBuffer();
    const uint64_t minSize = automatic ? 1 : MaxBufferSize();
    const uint64_t count = std::max<uint64_t>(BufferCount(), minCount);
    uint64_t largest = minSize;
    for (size_t i = 0; i < BufferCount(); ++i) {
        CQueueableStreamBuffer* b = BufferAt(i);
        size_t size = 0, len = sizeof size;
        INFO_DATATYPE type = 0;
        // A buffer that cannot tell its size is passed over instead of failing the preparation.
        if (b && b->GetInfo(BUFFER_INFO_SIZE, &type, &size, &len) == GC_ERR_SUCCESS)
            largest = std::max<uint64_t>(largest, size);
    }
    const GC_ERROR rc =
        PrepareGrab(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)), largest);
    if (rc != GC_ERR_SUCCESS) return rc;
    TraceQueues(nullptr);
    return GC_ERR_SUCCESS;
}

// Prepares the grab on the first queued buffer if nobody has done so. The buffer enters m_toFill
// after the grabber has accepted it, so after a failure it is still in the queue it came from.
GC_ERROR CStreamGEV::QueueBufferHook(CQueueableStreamBuffer* pBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto* buffer = dynamic_cast<CStreamBufferGEV*>(pBuffer);
    if (buffer == nullptr) return GC_ERR_INVALID_BUFFER;
    if (!IsGrabPrepared()) {
        RG_TRACE(kTraceStream, 4, "%s", "Implicit prepare grab(2)");
        const GC_ERROR rc = PrepareAcquisition();
        if (rc != GC_ERR_SUCCESS) return rc;
    }
    const GC_ERROR rc = QueueBuffer(buffer);
    if (rc != GC_ERR_SUCCESS) return rc;
    m_toFill.MoveToBack(buffer);
    TraceQueues(nullptr);
    return GC_ERR_SUCCESS;
}

// A null buffer or one of another class has no attachment to undo, which counts as success. For
// the others the grabber must let go before the consumer's memory is taken away.
GC_ERROR CStreamGEV::RevokeBufferHook(CQueueableStreamBuffer* pBuffer) {
    auto* buffer = dynamic_cast<CStreamBufferGEV*>(pBuffer);
    return buffer ? DetachBuffer(buffer) : GC_ERR_SUCCESS;
}

GC_ERROR CStreamGEV::LowLevelUpdateQueues() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    TraceQueues("Queues before LowLevelUpdateQueues");
    GC_ERROR rc = GC_ERR_SUCCESS;
    if (IsGrabPrepared()) {
        // Finished buffers are collected before new ones are handed over. A failure here leaves
        // the input queue untouched.
        rc = RetrieveCompletedBuffers(kOutput, 1);
        if (rc == GC_ERR_SUCCESS) {
            const uint64_t total = m_input.count;
            int n = 0;
            // Ends because each successful QueueBufferHook moves the first buffer out of m_input.
            // After a failure the same buffer would still be first, so the loop must break.
            while (!m_input.Empty()) {
                RG_TRACE(kTraceStream, 4, "Queueing %d / %d", ++n, static_cast<int>(total));
                rc = QueueBufferHook(m_input.first);
                if (rc != GC_ERR_SUCCESS) break;
            }
        }
    }
    TraceQueues("Queues after LowLevelUpdateQueues");
    return rc;
}

// Moves what the grabber has finished out of m_toFill: mode 1 appends to the target in delivery
// order, any other mode puts the block at its front. It takes no lock itself; LowLevelUpdateQueues
// and FlushToFillQueue call it with m_lock held.
GC_ERROR CStreamGEV::RetrieveCompletedBuffers(uint32_t targetBit, int mode) {
    if (targetBit == kToFill || m_toFill.Empty()) return GC_ERR_SUCCESS;
    BufferQueue& target = GetQueue(targetBit);
    // Buffers for the front go there as one block at the end, in delivery order.
    std::vector<CQueueableStreamBuffer*> front;
    // Fixed before the loop, because in mode 1 the queue shrinks with each move.
    const uint64_t waiting = m_toFill.count;
    GC_ERROR rc = GC_ERR_SUCCESS;
    for (uint64_t n = 0; n < waiting;) {
        RG_TRACE(kTraceQueue, 6, "Retrieving %d / %d", static_cast<int>(n + 1),
                 static_cast<int>(waiting));
        CStreamBufferGEV* buffer = nullptr;
        // Timeout 0 makes this a poll; a longer wait would block other threads, since the caller
        // holds m_lock.
        rc = RetrieveBuffer(&buffer, 0);
        if (rc == GC_ERR_NO_DATA) {
            RG_TRACE(kTraceQueue, 6, "%s", "No more completed buffers available.");
            rc = GC_ERR_SUCCESS;
            break;
        }
        if (rc != GC_ERR_SUCCESS) break;
        // A buffer already taken out of the queue does not advance n, so it does not use up the
        // turn of one that is still waiting.
        if (!m_toFill.Contains(buffer)) {
            RG_TRACE(kTraceQueue, 2, "Retrieved buffer %p is not waiting to be filled.",
                     static_cast<void*>(buffer));
            continue;
        }
        ++n;
        if (mode == 1) {
            target.MoveToBack(buffer);
        } else {
            front.push_back(buffer);
        }
    }
    // Walked backwards because each move goes to the very front: for deliveries A, B, C the moves
    // are C, B, A and the queue then begins A, B, C. It also runs after an error, so buffers
    // already retrieved still reach the target.
    for (auto it = front.rbegin(); it != front.rend(); ++it)
        target.MoveToFront(*it);
    return rc;
}

GC_ERROR CStreamGEV::FlushToFillQueue(uint32_t targetBit, int mode) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (targetBit == kToFill || m_toFill.Empty()) return GC_ERR_SUCCESS;
    RG_TRACE(kTraceQueue, 4, "%s", "Flushing ToBeFilledQueue...");
    // The flush comes first so that the zero-timeout retrieval below can find the waiting buffers.
    // Its result is not used; success is judged by whether m_toFill ends up empty.
    FlushGrabber();
    RG_TRACE(kTraceQueue, 4, "Expecting %d buffers", static_cast<int>(m_toFill.count));
    const GC_ERROR rc = RetrieveCompletedBuffers(targetBit, mode);
    RG_TRACE(kTraceQueue, 4, "Remaining %d buffers", static_cast<int>(m_toFill.count));
    if (rc != GC_ERR_SUCCESS) return rc;
    return m_toFill.Empty() ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

GC_ERROR CStreamGEV::ReleaseAcquisition() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Comes before FinishGrab on purpose: once m_prepared is false, FlushGrabber does nothing and
    // RetrieveBuffer answers GC_ERR_NO_DATA, so nothing more could be collected.
    MoveQueues(kToFill, kInput, 0);
    (void)FinishGrab();
    // Goes through every announced buffer, whatever queue it is in, because an attachment survives
    // retrieval and would otherwise outlive the grabber.
    for (size_t i = 0; i < BufferCount(); ++i) {
        auto* b = dynamic_cast<CStreamBufferGEV*>(BufferAt(i));
        if (b && b->Attached()) {
            (void)b->Attached()->Detach();
            b->SetAttached(nullptr);
        }
    }
    if (m_toFill.Empty()) return GC_ERR_SUCCESS;
    // The grabber kept buffers it was told to give back. They are detached now and no longer
    // written: they wait in the input queue again rather than being lost.
    RG_TRACE(kTraceQueue, 2, "%d buffers did not come back from the grabber.",
             static_cast<int>(m_toFill.count));
    m_input.TakeAllToFront(m_toFill);
    return GC_ERR_ERROR;
}

void CStreamGEV::TraceQueues(const char* text) {
    if (!TraceEnabled(kTraceQueue, 5)) return;
    if (text) GenTLTrace("%s", text);
    GenTLTrace("unqueued queue: %d input queue: %d to-fill queue: %d ouput queue: %d",
               static_cast<int>(m_unqueued.count), static_cast<int>(m_input.count),
               static_cast<int>(m_toFill.count), static_cast<int>(m_output.count));
}

// ---- grab operations -------------------------------------------------------------------------

void CStreamGEV::DropGrabber() {
    // Release answers LX_OK always: it ends the object whatever it could not do.
    if (m_helper) (void)m_helper->Release();
    m_helper = nullptr;
    // Released after the helper, which was created on this grabber. Setting both pointers to null
    // makes a repeated call do nothing.
    if (m_grabber) (void)m_grabber->Release();
    m_grabber = nullptr;
}

// Creates grabber and helper as a pair without touching the members. On success both outputs are
// set, on failure both are null and a grabber created on the way has been released.
LxStatus CStreamGEV::MakeGrabber(Lx::StreamGrabberType type, const sockaddr_in& destination,
                                 Lx::StreamGrabber** grabber, Lx::StreamParamHelper** helper) {
    sockaddr_in local = m_localAddress;
    // The grabber listens on the port the camera sends to. A destination port of 0 leaves the
    // choice open.
    local.sin_port = destination.sin_port;
    // A destination other than this host's address is shared: a group or a broadcast address.
    const in_addr_t to = destination.sin_addr.s_addr;
    const bool shared = to != INADDR_ANY && to != m_localAddress.sin_addr.s_addr;
    *grabber = nullptr;
    *helper = nullptr;
    LxStatus s =
        Lx::StreamGrabber::Create(type, static_cast<uint16_t>(m_channelIndex), &m_cameraAddress,
                                  &local, shared ? &destination : nullptr, grabber);
    // A status that is no failure but comes without a grabber is turned into LX_E_NOT_AVAILABLE,
    // so LX_OK from this method guarantees usable pointers.
    if (LxFailed(s) || *grabber == nullptr) return LxFailed(s) ? s : LX_E_NOT_AVAILABLE;
    s = Lx::StreamParamHelper::Create(*grabber, helper);
    if (s != LX_OK || *helper == nullptr) {
        (void)(*grabber)->Release();  // answers LX_OK always
        *grabber = nullptr;
        *helper = nullptr;
        return s != LX_OK ? s : LX_E_NOT_AVAILABLE;
    }
    return LX_OK;
}

// Normally builds the new pair before dropping the old one, so a failure leaves the stream with
// the grabber it had. The caller must update m_destinations after this call, not before, because
// the restore path below reads the old destination from there.
LxStatus CStreamGEV::BuildGrabber(Lx::StreamGrabberType type, const sockaddr_in& destination) {
    Lx::StreamGrabber* grabber = nullptr;
    Lx::StreamParamHelper* helper = nullptr;
    LxStatus s = MakeGrabber(type, destination, &grabber, &helper);
    sockaddr_in held{};
    // Applies when the port is taken, a fixed port was asked for, and the present grabber is the
    // one holding it. With any other holder, dropping our own grabber would gain nothing.
    if (s == MapErrno(EADDRINUSE) && m_grabber && destination.sin_port != 0 &&
        m_grabber->GetLocalAddress(&held) == LX_OK && held.sin_port == destination.sin_port) {
        // The old grabber holds the port itself, and a unicast port is never shared: it goes
        // first, and comes back at its own destination when the new one still fails.
        const Lx::StreamGrabberType oldType = m_grabberType;
        const sockaddr_in oldDestination = m_destinations[m_transmissionType];
        DropGrabber();
        s = MakeGrabber(type, destination, &grabber, &helper);
        if (s != LX_OK) {
            // Writes straight into the members. If the restore fails too, both are null, and
            // PrepareGrab and QueueBuffer answer LX_E_NOT_AVAILABLE. The caller gets the status of
            // the attempted change either way.
            if (MakeGrabber(oldType, oldDestination, &m_grabber, &m_helper) != LX_OK)
                RG_TRACE(kTraceStream, 2, "%s", "The stream grabber could not be restored.");
            return s;
        }
    }
    if (s != LX_OK) return s;
    DropGrabber();
    m_grabber = grabber;
    m_helper = helper;
    m_grabberType = type;
    return LX_OK;
}

GC_ERROR CStreamGEV::CreateStreamGrabber(Lx::StreamGrabberType type) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A prepared grabber has resources, an event and possibly an open channel in the camera, so it
    // cannot be replaced before FinishGrab.
    if (m_prepared) return GC_ERR_ERROR;
    const LxStatus s = BuildGrabber(type, m_destinations[m_transmissionType]);
    return s == LX_OK ? GC_ERR_SUCCESS : Report(s);
}

// Reads the four big-endian bytes of the channel's register: 0x400005DC gives 0x05DC, a packet
// size of 1500. *size is written only after a successful read.
LxStatus CStreamGEV::GetPacketSize(uint16_t* size) {
    if (m_controlChannel == nullptr) return LX_E_NOT_AVAILABLE;
    uint8_t b[4] = {};
    const LxStatus s = m_controlChannel->ReadMem(kRegScps0 + kChannelStride * m_channelIndex, b, 4);
    // The packet size is the register's low half-word.
    if (s == LX_OK && size) *size = static_cast<uint16_t>(BigEndian::Load32(b) & 0xFFFF);
    return s;
}

// Fetches port and address in a single request. For channel 1 the registers are 0x0D40, whose low
// 16 bits are the port, and 0x0D58 with the address. When it answers false, *destination is
// unchanged.
bool CStreamGEV::ReadCameraDestination(sockaddr_in* destination) {
    if (m_controlChannel == nullptr) return false;
    const uint32_t addresses[] = {0x0D00 + kChannelStride * m_channelIndex,
                                  0x0D18 + kChannelStride * m_channelIndex};
    uint32_t values[2] = {};
    if (m_controlChannel->ReadReg(addresses, values, 2) != LX_OK) return false;
    *destination = Ipv4(values[1], static_cast<uint16_t>(values[0] & 0xFFFF));
    return true;
}

std::string CStreamGEV::MonitorRefusal(const sockaddr_in& cameraDestination) const {
    const in_addr_t to = cameraDestination.sin_addr.s_addr;
    // An empty text means no objection. Address 0 is accepted as well: the camera has no
    // destination yet, and PrepareGrab checks again.
    if (!IsMonitor() || to == INADDR_ANY || Lx::IsSharedStreamAddress(to)) return {};
    return FormatText(
        "The camera streams unicast to %s:%u, to the application that controls it; a read-only "
        "stream receives only a multicast or broadcast stream.",
        AddressText(cameraDestination).c_str(), ntohs(cameraDestination.sin_port));
}

// Chooses between 16-bit and 64-bit block ids where the camera allows it and reports what is in
// effect, which need not be what was asked for. The control channel must exist; PrepareGrab has
// checked it.
LxStatus CStreamGEV::ConfigureGvsp(bool extendedIdsWanted, bool* extendedIdsInUse) {
    *extendedIdsInUse = false;
    auto read = [&](uint32_t address, uint32_t* value, const char* failure) {
        const LxStatus s = m_controlChannel->ReadReg(&address, value, 1);
        if (s != LX_OK) RG_TRACE(kTraceStream, 2, "%s %s", failure, TransportErrorText(s).c_str());
        return s;
    };
    uint32_t version = 0, capability = 0, configuration = 0;
    if (LxStatus s = read(kRegVersion, &version, "Failed to read the version register.");
        s != LX_OK)
        return s;
    // The high half-word is the major version: 0x00010002 gives 1 and ends here with extended ids
    // off, 0x00020000 gives 2 and goes on.
    if ((version >> 16) < 2) return LX_OK;
    if (LxStatus s =
            read(kRegGvspCapability, &capability, "Failed to read the GVSP capability register.");
        s != LX_OK)
        return s;
    if (!extendedIdsWanted && !(capability & kGvspLegacyIds)) {
        RG_TRACE(kTraceStream, 2, "%s",
                 "Cannot disable extended ID since device doesn't support legacy 16 bit IDs");
        *extendedIdsInUse = true;
        return LX_OK;
    }
    if (LxStatus s = read(kRegGvspConfiguration, &configuration,
                          "Failed to read GVSP Configuration register.");
        s != LX_OK)
        return s;
    *extendedIdsInUse = (configuration & kGvspExtendedIds) != 0;
    // A monitor takes the block ids the controlling application chose.
    if (IsMonitor()) return LX_OK;
    const uint32_t address = kRegGvspConfiguration;
    // Changes the one bit and writes the others back as they were read. If the write fails,
    // *extendedIdsInUse still tells the state read before it.
    const uint32_t wanted =
        extendedIdsWanted ? configuration | kGvspExtendedIds : configuration & ~kGvspExtendedIds;
    const LxStatus s = m_controlChannel->WriteReg(&address, &wanted, 1);
    if (s != LX_OK) {
        RG_TRACE(kTraceStream, 2, "%s %s", "Failed to write GVSP Configuration register.",
                 TransportErrorText(s).c_str());
        return s;
    }
    *extendedIdsInUse = extendedIdsWanted;
    return LX_OK;
}

GC_ERROR CStreamGEV::PrepareGrab(uint32_t maxBuffers, uint64_t largestBufferSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A second call succeeds without looking at its arguments; other limits take effect only after
    // FinishGrab.
    if (m_prepared) return GC_ERR_SUCCESS;
    if (!m_grabber || !m_helper || !m_controlChannel || !m_grabEvent)
        return Report(LX_E_NOT_AVAILABLE);
    try {
        if (IsMonitor() && m_transmissionType == kUseCameraConfig) {
            // A monitor receives what the camera sends now, wherever the controlling
            // application pointed it.
            sockaddr_in camera{};
            if (ReadCameraDestination(&camera)) {
                const sockaddr_in& now = m_destinations[kUseCameraConfig];
                // The grabber is rebuilt only when address or port has changed. The refusal is
                // tested again because the controlling application may have switched to unicast
                // since Open, and the new destination is stored after the build succeeded.
                if (camera.sin_addr.s_addr != now.sin_addr.s_addr ||
                    camera.sin_port != now.sin_port) {
                    if (const std::string refusal = MonitorRefusal(camera); !refusal.empty())
                        return RefuseMonitor(refusal);
                    if (const LxStatus s = BuildGrabber(m_grabberType, camera); s != LX_OK)
                        return Report(s);
                    m_destinations[kUseCameraConfig] = camera;
                    PublishDestination();
                }
            }
        }
        if (const LxStatus s = ApplyGrabberSettings(); LxFailed(s)) return Report(s);
    } catch (const std::exception& e) {
        // A refused setting: nothing is allocated yet.
        RG_TRACE(kTraceStream, 2, "%s", e.what());
        StoreLastError(GC_ERR_ERROR, e.what());
        return kErrorStoredByModule;
    }
    LxStatus s = m_grabber->RegisterEvent(m_grabEvent);
    if (LxFailed(s)) return Report(s);
    // Takes back what has been done so far. Pass true for `free` once AllocateResources has
    // succeeded. m_prepared is still false on these paths, so a later call can start afresh.
    auto undo = [&](LxStatus status, bool free) {
        if (free) (void)m_grabber->FreeResources();
        (void)m_grabber->RegisterEvent(nullptr);
        m_grabEvent->Reset();
        return Report(status);
    };
    // Read at every preparation: the camera may have applied another packet size since.
    uint16_t packetSize = 0;
    if (s = GetPacketSize(&packetSize); LxFailed(s)) return undo(s, false);
    // The result of ConfigureGvsp is dropped: a camera whose registers fail to answer is still
    // grabbed from, with the id width reported up to that point.
    bool extendedIds = false;
    (void)ConfigureGvsp(false, &extendedIds);
    s = m_grabber->AllocateResources(maxBuffers, largestBufferSize, packetSize, m_receiveWindow,
                                     extendedIds);
    if (LxFailed(s)) return undo(s, false);
    sockaddr_in local{};
    // Asked after the allocation, so that the real port is known when the camera is told where to
    // send.
    if (s = m_grabber->GetLocalAddress(&local); s != LX_OK) return undo(s, true);
    RG_TRACE(kTraceStream, 4, "CameraAddr %s:%d", AddressText(local).c_str(),
             ntohs(local.sin_port));
    if (!IsMonitor()) {
        // The camera sends to the destination of the transmission type: the host's own address
        // for unicast, the group or broadcast address otherwise; always to the grabber's port.
        sockaddr_in target = local;
        const sockaddr_in& destination = m_destinations[m_transmissionType];
        if (m_transmissionType != kUnicast && destination.sin_addr.s_addr != INADDR_ANY)
            target.sin_addr = destination.sin_addr;
        // The last step that can fail: the camera is pointed at the grabber once event and
        // resources are in place.
        s = m_controlChannel->OpenStreamChannel(m_channelIndex, target);
        if (LxFailed(s)) return undo(s, true);
    }
    m_registers.WriteUInt32(streamreg::kGrabbingDestinationPort, ntohs(local.sin_port));
    m_prepared = true;
    return GC_ERR_SUCCESS;
}

bool CStreamGEV::IsGrabPrepared() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_prepared;
}

rg::ManualResetEventPtr CStreamGEV::GetGrabEvent() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_grabEvent;
}

// Waits without taking m_lock, so a caller that does not hold it blocks nobody, and another thread
// may finish the grab meanwhile. That is why the state is tested again after the wait. The local
// copy keeps the event alive even if Close drops the member.
GC_ERROR CStreamGEV::RetrieveBuffer(CStreamBufferGEV** ppBuffer, uint32_t timeoutMs) {
    if (ppBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
    *ppBuffer = nullptr;
    rg::ManualResetEventPtr event;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!m_prepared || !m_grabEvent) return GC_ERR_NO_DATA;
        event = m_grabEvent;
    }
    if (!event->Wait(timeoutMs)) return GC_ERR_NO_DATA;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_prepared || !m_grabber) return GC_ERR_NO_DATA;
    uintptr_t context = 0;
    Lx::GrabbedBufferInfo info{};
    const LxStatus s = m_grabber->RetrieveBuffer(&context, &info);
    // Another thread took the buffer between the wake-up and now.
    if (s == LX_I_NO_DATA) return GC_ERR_NO_DATA;
    if (s != LX_OK) return Report(s);
    // The context is the buffer pointer that QueueBuffer gave to AttachBuffer. It is valid as long
    // as a buffer is detached before it is destroyed.
    auto* buffer = reinterpret_cast<CStreamBufferGEV*>(context);
    if (buffer == nullptr) return GC_ERR_NO_DATA;
    buffer->SetGrabResult(info);
    *ppBuffer = buffer;
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamGEV::QueueBuffer(CStreamBufferGEV* pBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (pBuffer == nullptr) return GC_ERR_INVALID_BUFFER;
    // Reset before the grabber can write again, so the old frame's description is not taken for
    // the new one.
    pBuffer->ResetInfo();
    if (!m_grabber) return Report(LX_E_NOT_AVAILABLE);
    // Attached on first use and kept for later rounds; after a detach the next queueing attaches
    // anew.
    if (pBuffer->Attached() == nullptr) {
        Lx::StreamGrabber::AttachedBuffer* attached = nullptr;
        const LxStatus s = m_grabber->AttachBuffer(
            pBuffer->LeaderArea(), CStreamBufferGEV::kAreaBytes, pBuffer->GetBase(),
            pBuffer->GetSize(), pBuffer->TrailerArea(), CStreamBufferGEV::kAreaBytes,
            reinterpret_cast<uintptr_t>(pBuffer), &attached);
        if (LxFailed(s)) return Report(s);
        if (attached == nullptr) return GC_ERR_INVALID_BUFFER;
        pBuffer->SetAttached(attached);
    }
    // An informational answer (the buffer is queued already) is no failure.
    const LxStatus s = pBuffer->Attached()->Queue();
    return LxFailed(s) ? Report(s) : GC_ERR_SUCCESS;
}

GC_ERROR CStreamGEV::DetachBuffer(CStreamBufferGEV* pBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (pBuffer == nullptr || pBuffer->Attached() == nullptr) return GC_ERR_SUCCESS;
    const LxStatus s = pBuffer->Attached()->Detach();
    // Cleared even when Detach failed, so the same attachment is not detached twice.
    pBuffer->SetAttached(nullptr);
    return LxFailed(s) ? Report(s) : GC_ERR_SUCCESS;
}

GC_ERROR CStreamGEV::FlushGrabber() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_prepared || !m_grabber) return GC_ERR_SUCCESS;
    const LxStatus s = m_grabber->Flush();
    // A failure is traced but not returned: FlushToFillQueue finds out from the buffers that did
    // not come back.
    if (LxFailed(s)) RG_TRACE(kTraceStream, 2, "%s", TransportErrorText(s).c_str());
    return GC_ERR_SUCCESS;
}

// Goes on after a failed step, so that one error does not leave the remaining resources allocated.
// Each failure is stored as the last error, so the latest one is what the consumer reads.
GC_ERROR CStreamGEV::FinishGrab() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_prepared) return GC_ERR_SUCCESS;
    bool failed = false;
    auto check = [&](LxStatus s) {
        if (!LxFailed(s)) return;
        (void)Report(s);
        failed = true;
    };
    RG_TRACE(kTraceStream, 4, "%s", "Close Stream");
    // A monitor never wrote the channel; closing it is the controlling application's business.
    if (!IsMonitor() && m_controlChannel)
        check(m_controlChannel->CloseStreamChannel(m_channelIndex));
    m_prepared = false;
    if (m_grabber) {
        RG_TRACE(kTraceStream, 4, "%s", "Free Resources");
        check(m_grabber->FreeResources());
        RG_TRACE(kTraceStream, 4, "%s", "Unregister Grab Event");
        check(m_grabber->RegisterEvent(nullptr));
    }
    // Nothing waits in the grabber any more: a waiter on the event must not wake for it.
    if (m_grabEvent) m_grabEvent->Reset();
    return failed ? kErrorStoredByModule : GC_ERR_SUCCESS;
}

// Does not finish a running grab itself; Close calls it after ReleaseAcquisition has done that.
GC_ERROR CStreamGEV::ReleaseStreamGrabber() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DropGrabber();
    return GC_ERR_SUCCESS;
}

}  // namespace rg::gev
