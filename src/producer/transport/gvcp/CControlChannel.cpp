/*
 * Carries register and memory access to one device over a connected UDP socket. A read or write is
 * cut into pieces, each built into a command that goes through Command to Transact, which holds
 * m_lock for the whole exchange, so callers and the heartbeat timer take turns. An unanswered
 * command, a denied access or sends failing for a whole heartbeat time-out mark the channel lost,
 * and a queued work item then tells the subscribers. Create opens a channel; Release stops the
 * heartbeat, gives the privilege back and drops the reference.
 */
#include "transport/gvcp/CControlChannel.h"

#include "transport/base/BigEndian.h"

#include "transport/base/LxTrace.h"
#include "transport/posix/ThreadPriority.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <unistd.h>

namespace Lx {

// Answers an open channel or leaves *channel null; on a failure after the allocation the reference
// is dropped here, so the caller has nothing to release.
LxStatus ControlChannel::Create(const sockaddr_in& deviceAddress, uint32_t accessFlags,
                                uint32_t heartbeatTimeoutMs, ControlChannel** channel) {
    *channel = nullptr;
    auto* c = new (std::nothrow) LxImp::CControlChannel(deviceAddress);
    if (c == nullptr) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to create control channel.");
        return LX_E_OUT_OF_MEMORY;
    }
    // The heartbeat is not running yet, so this call only checks the value and stores it; Open
    // derives the first tick period from it.
    LxStatus status = c->SetHeartbeatTimeout(heartbeatTimeoutMs);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to set heartbeat timeout before opening channel. Status 0x%08X.",
                 LxValue(status));
        c->DropRef();
        return status;
    }
    status = c->Open(accessFlags);
    // The same value again, now with the timer running: this time it reaches the device's
    // register, provided the channel holds the privilege.
    if (status == LX_OK) status = c->SetHeartbeatTimeout(heartbeatTimeoutMs);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to open control channel. 0x%08X.",
                 LxValue(status));
        c->DropRef();
        return status;
    }
    *channel = c;
    return LX_OK;
}

}  // namespace Lx

namespace LxImp {

namespace {

// Indexed by property tag, so the order must follow the Property enumeration.
const char* const kPropertyNames[] = {
    "ReadRegTimeout",
    "WriteRegTimeout",
    "ReadMemTimeout",
    "WriteMemTimeout",
    "MaxRetryCountRead",
    "MaxRetryCountWrite",
    "StatisticReadWriteTimeoutCount",
};

// Shared by the channels of the process: the first tick of any of them names its thread, and later
// ticks skip the call.
std::atomic<bool> g_heartbeatNamed{false};

}  // namespace

CControlChannel::CControlChannel(const sockaddr_in& device) : m_device(device) {
    if (m_device.sin_port == 0) m_device.sin_port = htons(Gvcp::kPort);
    // The defaults depend on the order of the enumeration: tags up to WriteMemTimeout are
    // time-outs, those up to MaxRetryCountWrite are retry counts, and the rest start at 0. A
    // property inserted elsewhere would get the wrong kind of default.
    for (uint32_t i = 0; i < PropertyCount; ++i) {
        m_properties[i].store(i <= WriteMemTimeout      ? kDefaultTimeoutMs
                              : i <= MaxRetryCountWrite ? kDefaultRetries
                                                        : 0);
    }
}

CControlChannel::~CControlChannel() {
    // The heartbeat uses the socket and the lock: it must have ended before they go. This
    // waits for a tick in progress.
    m_heartbeat.Shutdown();
    if (m_socket != LX_INVALID_SOCKET) {
        const LxStatus status = LxSocketClose(m_socket);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to destroy socket. Status 0x%08X.",
                     LxValue(status));
        }
        m_socket = LX_INVALID_SOCKET;
    }
}

// Steps in order: socket, connect, privilege, heartbeat, device mode, capability. Once the socket
// exists, each failing exit goes through the fail lambda, which gives back a privilege that may
// have been granted and closes the socket, leaving m_socket invalid for the destructor.
LxStatus CControlChannel::Open(uint32_t accessFlags) {
    if (m_device.sin_family != AF_INET) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Currently only IPv4 addressing is supported.");
        return LX_E_UNSUPPORTED_ADDRESS;
    }
    LxStatus status = LxSocketOpen(nullptr, &m_socket);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to create socket for control channel. Status 0x%08x.", LxValue(status));
        return status;
    }
    // Set once the privilege write has left: the device may have granted it even when its
    // answer went wrong (lost, or carrying another id), and the grant belongs to this socket.
    bool mayHoldPrivilege = false;
    auto fail = [this, &mayHoldPrivilege, accessFlags](LxStatus s) {
        if (mayHoldPrivilege) {
            // Given back from the socket that holds it; otherwise the device stays controlled
            // by a closed socket until its heartbeat time-out ends, and refuses every open.
            // A command that went unanswered has marked the channel lost, but the device may
            // have lost only its answers: the give-back is sent all the same.
            {
                std::lock_guard lock(m_lock);
                m_disconnected = false;
            }
            const LxStatus released = WriteRegister(kRegCcp, 0);
            if (released != LX_OK) {
                LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                         "Failed to give back access priviledges 0x%08x. 0x%08X.", accessFlags,
                         LxValue(released));
            }
            m_accessFlags.store(0);
        }
        (void)LxSocketClose(m_socket);  // s is the answer; a failed close traces itself
        m_socket = LX_INVALID_SOCKET;
        return s;
    };
    // On a UDP socket connect sends nothing: it fixes the peer, so that later sends need no
    // address and the kernel drops datagrams from other senders.
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&m_device), sizeof m_device) != 0) {
        const int err = errno;
        char host[16];
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Connect to %s failed with error %d: %s",
                 LxAddressText(m_device.sin_addr.s_addr, host), static_cast<int>(ErrnoToWin32(err)),
                 std::strerror(err));
        return fail(MapErrno(err));
    }
    // Each command leaves at once from the caller's buffer; the kernel keeps its minimum.
    int zero = 0;
    if (setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0) {
        // Only a larger delay per command: traced, not a failure.
        (void)LxTraceErrno(LX_TRACE_CONTROL, "Error while setting send buffer size, error %d: %s",
                           errno);
    }
    // With neither of the two low bits set no privilege is requested, and m_accessFlags is left
    // alone.
    if (accessFlags & 0x3) {
        status = WriteRegister(kRegCcp, accessFlags);
        // A refusal grants nothing; any other failure may have followed a grant.
        mayHoldPrivilege = status != LX_E_GVCP_ACCESS_DENIED;
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                     "Failed to gain access priviledges 0x%08x. 0x%08X.", accessFlags,
                     LxValue(status));
            return fail(status);
        }
        m_accessFlags.store(accessFlags);
    }
    // A third of the time-out: 3000 ms gives a tick every 1000 ms, so one lost tick does not let
    // the device's time-out run out.
    status = m_heartbeat.Start(static_cast<int32_t>(m_heartbeatTimeout.load() / 3));
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to create heartbeat timer. 0x%08X.",
                 LxValue(status));
        return fail(status);
    }
    // The capability is not known yet: single-register commands.
    uint32_t value = 0;
    status = ReadRegister(kRegDeviceMode, &value);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to read device mode register. 0x%08X.",
                 LxValue(status));
        // The timer must have ended before fail closes the socket, because a tick uses that
        // socket; Shutdown waits for one in progress.
        m_heartbeat.Shutdown();
        return fail(status);
    }
    m_deviceMode.store(value);
    status = ReadRegister(kRegGvcpCapability, &value);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to read GVCP capabilities register. 0x%08X.", LxValue(status));
        m_heartbeat.Shutdown();
        return fail(status);
    }
    // From here on ReadReg and WriteReg may put several registers into one command and WriteMem
    // may send real memory writes; they look at this value on each call.
    m_gvcpCapability.store(value);
    return LX_OK;
}

// Sends one command and waits for the acknowledge with the same request id. The command must
// already hold a complete header, whose id is overwritten here. With retries = 2 the command is
// sent in at most three attempts. *received is set only when the answer is LX_OK; the status
// inside the acknowledge has then been checked, but not its payload.
LxStatus CControlChannel::Transact(uint8_t* command, size_t commandSize, uint8_t* ack,
                                   size_t ackSize, uint32_t timeoutMs, uint32_t retries,
                                   size_t* received) {
    // Best effort: a refused raise is traced once and the command runs at normal priority.
    Posix::CTimeCriticalScope priority;
    // Held until the answer is in, so there is one command under way at a time. Another caller may
    // therefore wait for all attempts of this one.
    std::lock_guard lock(m_lock);
    if (m_disconnected) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Attempt to init transaction at disconnected control channel");
        return LX_E_DISCONNECTED;
    }
    // Whatever waits in the socket now was sent before this command and cannot answer it (a
    // stray answer with a newer id would otherwise be taken for this command's answer). Bounded,
    // so that a peer sending faster than we read cannot hold the channel here.
    uint8_t stale[Gvcp::kMaxDatagram];
    // recv answers -1 as soon as nothing is waiting, which ends the loop; 0 is an empty datagram
    // and is drained like the others.
    for (int i = 0;
         i < kMaxStaleDrain && recv(m_socket, stale, sizeof stale, MSG_DONTWAIT | MSG_TRUNC) >= 0;
         ++i) {
    }
    const uint16_t id = m_requestId;
    // Ids run from 1 to 65535 and skip 0: 65534 is followed by 65535, and 65535 by 65535 % 65535 +
    // 1 = 1.
    m_requestId = static_cast<uint16_t>(m_requestId % 65535 + 1);
    BigEndian::Store16(command + 6, id);  // the request id of a header Build* wrote

    LxBuffer out{command, commandSize};
    auto send = [&]() -> LxStatus {
        LxStatus s = LxSocketSend(m_socket, &out, 1, nullptr);
        // The copy carries the same id. If the device answers both, the second answer is removed
        // by the next command's drain, or skipped there as an older id.
        if (s == LX_OK && m_commandDuplication.load()) s = LxSocketSend(m_socket, &out, 1, nullptr);
        return s;
    };
    LxStatus status = send();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "LxSocketSend failed. (Status = %#08lx)",
                 static_cast<unsigned long>(status));
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to start GVCP transaction. 0x%08X",
                 LxValue(status));
        NoteSendFailure();
        return status;
    }
    // A first send that succeeds ends the run of failures that NoteSendFailure measures.
    m_sendFailingSince.reset();

    using Clock = std::chrono::steady_clock;
    const uint32_t attempts = retries + 1;
    uint32_t attempt = 0;
    // Each attempt waits at most timeoutMs in all: acknowledges that are skipped (older ids,
    // over-long datagrams) do not restart the wait, and once the time is up the attempt ends
    // even while more of them keep arriving, so a stream of them cannot hold the transaction
    // longer than attempts * timeoutMs.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool skipped = false;  // in this attempt
    LxBuffer in{ack, ackSize};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        size_t n = 0;
        // Once the time is up and something was skipped, the attempt ends without another receive.
        // Without a skip the receive is still called, with 0, so each attempt looks at the socket
        // at least once even if timeoutMs is 0.
        status = left <= 0 && skipped
                     ? LX_E_TIMEOUT
                     : LxSocketRecvBuffers(m_socket, &in, 1,
                                           left > 0 ? static_cast<uint32_t>(left) : 0, &n);
        if (status == LX_E_TIMEOUT) {
            m_properties[StatisticReadWriteTimeoutCount].fetch_add(1);
            if (++attempt < attempts) {
                LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO, "LxSocketRecv timed out. %d. retry.",
                         static_cast<int>(attempt));
                // The same bytes with the same id go out again, so a late answer to an earlier
                // attempt still counts as the answer. Duplication applies to the first attempt
                // only.
                status = LxSocketSend(m_socket, &out, 1, nullptr);
                if (status != LX_OK) {
                    LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                             "Failed to restart transaction. Status = 0x%08lx",
                             static_cast<unsigned long>(status));
                    NoteSendFailure();
                    return status;
                }
                deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
                skipped = false;
                continue;
            }
            // Not returned here: it falls through to the general failure branch below, which
            // declares the device lost.
            status = LX_E_GVCP_NO_MESSAGE;
        }
        // The lost datagram may have been the awaited answer; the wait goes on until the deadline,
        // and the next attempt asks for it again.
        if (status == LX_E_MESSAGE_TOO_LONG) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                     "LxSocketRecv returned WSAEMSGSIZE (Message too long) while waiting for ack "
                     "for transaction 0x%02hx",
                     id);
            skipped = true;
            continue;
        }
        // Reached by the final time-out and by any other receive error; both end the channel, not
        // just this command.
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Failed to receive GVCP acknowledge. Status = 0x%08x)", LxValue(status));
            HandleDeviceLost();
            return status;
        }
        // A runt answer ends this command but leaves the channel usable. The check also has to
        // come before the header is dereferenced below.
        if (n < Gvcp::kHeaderSize) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Not enough header information to recognize the response.");
            return LX_E_INCOMPLETE_HEADER;
        }
        const Gvcp::AckHeader header = *Gvcp::ParseAckHeader(std::span<const uint8_t>(ack, n));
        const uint16_t ackId = header.ackId;
        // The difference is taken modulo 65536 and read as signed, so the order survives the wrap.
        // Expected 5, received 3: d = 2, older. Expected 1, received 65535: d = 2, still older.
        // Expected 3, received 5: d = -2, an id not yet used.
        const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(id - ackId));
        if (d > 0) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                     "Outdated transaction id. Expected: 0x%02hx encountered: 0x%02hx.", id, ackId);
            skipped = true;
            continue;
        }
        if (d < 0) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Wrong transaction id. Expected: 0x%02hx encountered: 0x%02hx.", id, ackId);
            return LX_E_UNEXPECTED_RESPONSE;
        }
        status = MapGvcpStatus(header.status);
        // The device no longer accepts this channel as its controller. Further commands would be
        // pointless, so this is handled like a lost device, although an answer did arrive.
        if (status == LX_E_GVCP_ACCESS_DENIED) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO, "Control access priviledge lost.");
            HandleDeviceLost();
            return status;
        }
        // Other refusals, such as an invalid parameter, concern this command alone; the channel
        // stays open.
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Failed to complete control transaction. Status = 0x%08x.", LxValue(status));
            return status;
        }
        *received = n;
        return LX_OK;
    }
}

// A failed send ends only its transaction: the cause may pass. But when nothing has reached
// the device for a whole heartbeat time-out, the device has given up our privilege and the
// path to it is gone (the host's link went down or lost its address); unless the device is
// declared lost then, nobody would ever hear of it.
void CControlChannel::NoteSendFailure() {
    const auto now = std::chrono::steady_clock::now();
    // The first failure only starts the clock. With a time-out of 3000 ms, failures 1000 and 2000
    // ms later change nothing, and one at 3000 ms or more declares the device lost. Runs under
    // m_lock, as its caller Transact holds it.
    if (!m_sendFailingSince) {
        m_sendFailingSince = now;
        return;
    }
    const auto ms = m_heartbeatTimeout.load();
    if (now - *m_sendFailingSince < std::chrono::milliseconds(ms)) return;
    LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
             "Nothing could be sent to the device for %u ms: it is lost.", ms);
    HandleDeviceLost();
}

// Called with m_lock held, possibly from a heartbeat tick. The timer is therefore stopped with
// Stop and not with Shutdown, which would wait for a tick that waits for this lock or is this very
// call. Subscribers are not called from here either, since they would run under the channel's
// lock; a work item tells them.
void CControlChannel::HandleDeviceLost() {
    m_disconnected = true;
    const LxStatus status = m_heartbeat.Stop();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to stop heartbeat timer. Status 0x%08X.", LxValue(status));
    }
    if (m_surpriseRemoval.DeviceLost()) QueueSurpriseRemoval();
}

void CControlChannel::QueueSurpriseRemoval() {
    AddRef();  // dropped by the work item once the subscribers were told
    // When nothing was queued, Run will not come to drop the reference, so it is dropped here;
    // otherwise the channel would never be deleted.
    if (m_surpriseRemoval.Queue() != LX_OK) DropRef();
}

// Work item that tells the subscribers. m_lock is this object's own lock, not the channel's, and
// it stays held during the notices so that Remove on another thread returns only after a running
// notice has ended. A subscriber that removes itself takes the lock again on the same thread, so
// the lock has to allow that.
void CControlChannel::CSurpriseRemovalCallback::Run() {
    Posix::SetDebuggerThreadName("CSurpriseRemovalCallback::ThreadProc");
    {
        std::lock_guard lock(m_lock);
        // A copy: a subscriber may remove itself while it is told.
        const auto callbacks = m_callbacks;
        for (auto* cb : callbacks) {
            // Passes over subscribers removed since the copy was made and those told by an earlier
            // run. Example: A was told, then B is added and queues a second run; that run skips A
            // and tells B.
            if (std::find(m_callbacks.begin(), m_callbacks.end(), cb) == m_callbacks.end() ||
                std::find(m_told.begin(), m_told.end(), cb) != m_told.end()) {
                continue;
            }
            // Marked before the call: a subscriber that removes itself during its notice then
            // takes the mark along. Marked afterwards, the pointer would stay in m_told, and a
            // later subscriber at the same address would not be told.
            m_told.push_back(cb);
            cb->OnSurpriseRemoval();
        }
    }
    // Stands outside the block above, so that the guard has let go of m_lock before the object
    // that contains it can be deleted.
    m_channel->DropRef();  // may delete the channel and this object
}

// True asks the caller to queue a notice, because the device was lost before this subscriber came.
// A subscriber already in the list is not added twice and answers false.
bool CControlChannel::CSurpriseRemovalCallback::Add(SurpriseRemovalCallback* cb) {
    std::lock_guard lock(m_lock);
    if (std::find(m_callbacks.begin(), m_callbacks.end(), cb) != m_callbacks.end()) return false;
    m_callbacks.push_back(cb);
    return m_lost;
}

// True only for the first loss, and only if someone is there to be told. The flag and the list
// change under the same lock, so a subscriber is either in the list when the loss is noted or sees
// m_lost in Add; none falls between the two.
bool CControlChannel::CSurpriseRemovalCallback::DeviceLost() {
    std::lock_guard lock(m_lock);
    if (m_lost) return false;
    m_lost = true;
    return !m_callbacks.empty();
}

void CControlChannel::CSurpriseRemovalCallback::Remove(SurpriseRemovalCallback* cb) {
    std::lock_guard lock(m_lock);  // waits for a notice running on another thread
    m_callbacks.erase(std::remove(m_callbacks.begin(), m_callbacks.end(), cb), m_callbacks.end());
    // Forgetting the mark lets the same subscriber be told again if it is added anew.
    m_told.erase(std::remove(m_told.begin(), m_told.end(), cb), m_told.end());
}

namespace {

// started tells the two failures apart: false when Transact brought no usable acknowledge, true
// when the acknowledge came but its parser refused it.
void TraceCommandFailure(CControlChannel::CommandKind kind, bool started, uint32_t count,
                         LxStatus status) {
    // Tested first so that the text is not built when the trace is off.
    if (!LxTraceSettings().Enabled(LX_TRACE_CONTROL, LX_GRADE_FAILURE)) return;
    const auto n = static_cast<unsigned long>(count);
    using K = CControlChannel::CommandKind;
    const std::string what = kind == K::ReadRegs    ? FormatText("read %lu register(s)", n)
                             : kind == K::WriteRegs ? FormatText("write %lu register(s)", n)
                             : kind == K::ReadBytes ? FormatText("read %lu bytes", n)
                                                    : FormatText("write %lu bytes", n);
    LxTrace(started ? "Failed to complete transaction to %s. Status = 0x%08X."
                    : "Failed to start transaction to %s. Status = 0x%08X.",
            what.c_str(), LxValue(status));
}

}  // namespace

// One command of any kind: the transaction with the kind's time-out and retries, then the
// acknowledge's parser.
LxStatus CControlChannel::Command(CommandKind kind, uint8_t* command, size_t commandSize,
                                  size_t ackSize, uint32_t count,
                                  const std::function<LxStatus(std::span<const uint8_t>)>& parse) {
    // Each of the four kinds has its own time-out, while retries are set for reads and writes
    // only. The properties are loaded per command, so a change also reaches the remaining pieces
    // of a transfer in progress.
    const bool read = kind == CommandKind::ReadRegs || kind == CommandKind::ReadBytes;
    const Property timeout = kind == CommandKind::ReadRegs    ? ReadRegTimeout
                             : kind == CommandKind::WriteRegs ? WriteRegTimeout
                             : kind == CommandKind::ReadBytes ? ReadMemTimeout
                                                              : WriteMemTimeout;
    // Must hold the largest ackSize a caller passes. ackSize itself limits the receive: a longer
    // datagram is reported as too long and skipped in Transact.
    uint8_t ack[Gvcp::kMaxMessage];
    size_t received = 0;
    LxStatus status =
        Transact(command, commandSize, ack, ackSize, m_properties[timeout].load(),
                 m_properties[read ? MaxRetryCountRead : MaxRetryCountWrite].load(), &received);
    if (status != LX_OK) {
        TraceCommandFailure(kind, false, count, status);
        return status;
    }
    // The parser sees just the bytes received. If it refuses them the command is not repeated,
    // although the device has already answered it with success.
    status = parse(std::span<const uint8_t>(ack, received));
    if (status != LX_OK) TraceCommandFailure(kind, true, count, status);
    return status;
}

namespace {

// Runs piece(done, n) over count items in pieces of at most most items; the first failing
// piece ends the call with its status.
template <typename Piece>
LxStatus InPieces(uint32_t count, uint32_t most, Piece&& piece) {
    // Example: 10 items with most = 4 run as (0, 4), (4, 4), (8, 2). most must not be 0, or done
    // would never advance. Pieces finished before a failing one are not undone.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(most, count - done);
        const LxStatus status = piece(done, n);
        if (status != LX_OK) return status;
        done += n;
    }
    return LX_OK;
}

}  // namespace

// Reads the registers in array order. After a failure the values of earlier pieces are already
// filled in. A count of 0 succeeds even with null pointers, as the count is tested first.
LxStatus CControlChannel::ReadReg(const uint32_t* addresses, uint32_t* values, uint32_t count) {
    if (count == 0) return LX_OK;
    if (addresses == nullptr || values == nullptr) return LX_E_INVALID_PARAMETER;
    const uint32_t most = (m_gvcpCapability.load() & kCapConcatenation) ? Gvcp::kMaxReadRegs : 1;
    return InPieces(count, most, [&](uint32_t done, uint32_t n) {
        uint8_t command[Gvcp::kMaxMessage];
        // The 0 is a placeholder for the request id, which Transact writes.
        const size_t size = Gvcp::BuildReadRegCommand(command, 0, {addresses + done, n});
        return Command(CommandKind::ReadRegs, command, size, Gvcp::ReadRegAckSize(n), n,
                       [&](std::span<const uint8_t> ack) {
                           return Gvcp::ParseReadRegAck(ack, {values + done, n});
                       });
    });
}

// Writes in array order, which OpenMessageChannel needs for its port. A failure part-way leaves
// the registers of earlier pieces written.
LxStatus CControlChannel::WriteReg(const uint32_t* addresses, const uint32_t* values,
                                   uint32_t count) {
    if (count == 0) return LX_OK;
    if (addresses == nullptr || values == nullptr) return LX_E_INVALID_PARAMETER;
    const uint32_t most = (m_gvcpCapability.load() & kCapConcatenation) ? Gvcp::kMaxWriteRegs : 1;
    return InPieces(count, most, [&](uint32_t done, uint32_t n) {
        uint8_t command[Gvcp::kMaxMessage];
        const size_t size =
            Gvcp::BuildWriteRegCommand(command, 0, {addresses + done, n}, {values + done, n});
        return Command(CommandKind::WriteRegs, command, size, Gvcp::WriteRegAckSize(), n,
                       Gvcp::ParseWriteRegAck);
    });
}

// Each piece is parsed straight into its place in the caller's buffer, so after a failure the
// leading pieces may already have been overwritten.
LxStatus CControlChannel::ReadMem(uint32_t address, void* buffer, uint32_t size) {
    if (size == 0) return LX_OK;
    if (buffer == nullptr) return LX_E_INVALID_PARAMETER;
    auto* out = static_cast<uint8_t*>(buffer);
    return InPieces(size, Gvcp::kMaxMemBytes, [&](uint32_t done, uint32_t n) {
        uint8_t command[Gvcp::kMaxMessage];
        const size_t cmdSize = Gvcp::BuildReadMemCommand(command, 0, address + done, n);
        return Command(CommandKind::ReadBytes, command, cmdSize, Gvcp::ReadMemAckSize(n), n,
                       [&](std::span<const uint8_t> ack) {
                           return Gvcp::ParseReadMemAck(ack, {out + done, n});
                       });
    });
}

LxStatus CControlChannel::WriteMem(uint32_t address, const void* data, uint32_t size) {
    if (size == 0) return LX_OK;
    if (data == nullptr) return LX_E_INVALID_PARAMETER;
    const auto* in = static_cast<const uint8_t*>(data);
    // Decided by the capability register that Open read; without the bit the same bytes go out as
    // register writes.
    if (!(m_gvcpCapability.load() & kCapWriteMem)) return WriteMemEmulated(address, in, size);
    return InPieces(size, Gvcp::kMaxMemBytes, [&](uint32_t done, uint32_t n) {
        uint8_t command[Gvcp::kMaxMessage];
        const size_t cmdSize =
            Gvcp::BuildWriteMemCommand(command, 0, address + done, {in + done, n});
        return Command(CommandKind::WriteBytes, command, cmdSize, Gvcp::WriteMemAckSize(), n,
                       Gvcp::ParseWriteMemAck);
    });
}

// A device without WRITEMEM takes memory writes as register writes of whole words. A length
// that is not a multiple of 4 cannot be written that way; it is refused before anything is
// sent rather than writing fewer bytes and reporting success.
LxStatus CControlChannel::WriteMemEmulated(uint32_t address, const uint8_t* data, uint32_t size) {
    if (size % 4 != 0) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to write %lu bytes (WriteMemEmulated). Status = 0x%08X.",
                 static_cast<unsigned long>(size), LxValue(LX_E_INVALID_PARAMETER));
        return LX_E_INVALID_PARAMETER;
    }
    // Bit 31 of the device mode register selects big-endian.
    const bool bigEndian = (m_deviceMode.load() & 0x80000000u) != 0;
    return InPieces(size, Gvcp::kEmulatedWriteMemBytes, [&](uint32_t done, uint32_t n) {
        uint32_t addresses[Gvcp::kMaxWriteRegs];
        uint32_t values[Gvcp::kMaxWriteRegs];
        // The piece size has to be a multiple of 4, or this division would drop bytes, and at most
        // 4 * kMaxWriteRegs, or the two arrays would overflow.
        const uint32_t words = n / 4;
        for (uint32_t i = 0; i < words; ++i) {
            // Example: the bytes 01 02 03 04 become 0x01020304 for a big-endian device and
            // 0x04030201 for a little-endian one, so they land in its memory in their original
            // order.
            const uint8_t* p = data + done + 4 * i;
            // The four bytes read as one word in the device's byte order.
            const uint32_t v = bigEndian ? BigEndian::Load32(p)
                                         : uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
                                               (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            addresses[i] = address + done + 4 * i;
            values[i] = v;
        }
        // WriteReg may split the piece again, down to one register per command when the device
        // does not take several.
        const LxStatus status = WriteReg(addresses, values, words);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Failed to write %lu bytes (WriteMemEmulated). Status = 0x%08X.",
                     static_cast<unsigned long>(n), LxValue(status));
        }
        return status;
    });
}

// Sets the stream's destination, address before port. The socket address holds both in network
// order, and the register values are passed in host order, hence ntohl and ntohs. The registers of
// channel index lie index strides above those of channel 0.
LxStatus CControlChannel::OpenStreamChannel(uint32_t index, const sockaddr_in& host) {
    if (host.sin_family != AF_INET) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Unsupported socket address family %hd.",
                 static_cast<short>(host.sin_family));
        return LX_E_UNSUPPORTED_ADDRESS;
    }
    const uint32_t addresses[] = {kRegScda0 + kStreamChannelStride * index,
                                  kRegScp0 + kStreamChannelStride * index};
    const uint32_t values[] = {ntohl(host.sin_addr.s_addr), ntohs(host.sin_port)};
    const LxStatus status = WriteReg(addresses, values, 2);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to write registers to open stream %d. Status = 0x%08X.",
                 static_cast<int>(index), LxValue(status));
    }
    return status;
}

// A zero port closes the stream; the destination address stays in its register until the next open
// overwrites it.
LxStatus CControlChannel::CloseStreamChannel(uint32_t index) {
    const LxStatus status = WriteRegister(kRegScp0 + kStreamChannelStride * index, 0);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to set port register of stream channel %i to zero. Status = 0x%08X.",
                 static_cast<int>(index), LxValue(status));
    }
    return status;
}

LxStatus CControlChannel::OpenMessageChannel(const sockaddr_in& host, uint32_t timeoutMs,
                                             uint16_t retryCount) {
    if (host.sin_family != AF_INET) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Unsupported socket address family %hd.",
                 static_cast<short>(host.sin_family));
        return LX_E_UNSUPPORTED_ADDRESS;
    }
    // Either event bit is enough. The test comes before any write, so a device with neither keeps
    // its registers unchanged.
    if (!(m_gvcpCapability.load() & (kCapEvent | kCapEventData))) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Device supports no message channel.");
        return LX_E_NO_MESSAGE_CHANNEL;
    }
    // The port goes last: the device starts sending once the rest is set.
    const uint32_t addresses[] = {kRegMcda, kRegMctt, kRegMcrc, kRegMcp};
    const uint32_t values[] = {ntohl(host.sin_addr.s_addr), timeoutMs, retryCount,
                               ntohs(host.sin_port)};
    const LxStatus status = WriteReg(addresses, values, 4);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to write message channel registers. Status = 0x%08X.", LxValue(status));
    }
    return status;
}

// Clears only the port; address, time-out and retry count stay as OpenMessageChannel set them.
LxStatus CControlChannel::CloseMessageChannel() {
    const LxStatus status = WriteRegister(kRegMcp, 0);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Failed to set port register of message channel to zero. Status = 0x%08X.",
                 LxValue(status));
    }
    return status;
}

LxStatus CControlChannel::WriteHeartbeatRegister(uint32_t ms) {
    // Answering LX_OK without the privilege lets SetHeartbeatTimeout change the host's tick on
    // such a channel while the device's register stays untouched.
    if (!HasPrivilege()) return LX_OK;
    const LxStatus status = WriteRegister(kRegHeartbeatTimeout, ms);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                 "Failed to write heartbeat timout register. 0x%08X.", LxValue(status));
    }
    return status;
}

// The device's time-out is never shorter than the host's tick requires: a longer time-out is
// written before the tick slows down, a shorter one after it sped up.
LxStatus CControlChannel::SetHeartbeatTimeout(uint32_t ms) {
    if (ms < kMinHeartbeatMs) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Attempt to set too small heartbeat timeout of %u ms.", ms);
        return LX_E_HEARTBEAT_TOO_SMALL;
    }
    // Stored before anything can fail: Open and later ticks read this value, and it stays in place
    // even if a step below answers an error.
    const uint32_t old = m_heartbeatTimeout.exchange(ms);
    if (!m_heartbeat.IsStarted()) return LX_OK;
    // Raising 3000 to 9000 ms: the register is written first, then the tick goes from 1000 to 3000
    // ms. Lowering it back: the tick returns to 1000 ms before the device is told 3000. An
    // unchanged value takes the lowering path, so it is still written, which Create relies on.
    if (ms > old) {
        const LxStatus status = WriteHeartbeatRegister(ms);
        if (status != LX_OK) return status;
        return m_heartbeat.Retrigger(static_cast<int32_t>(ms / 3));
    }
    LxStatus status = m_heartbeat.Retrigger(static_cast<int32_t>(ms / 3));
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to create heartbeat timer. 0x%08X.",
                 LxValue(status));
        return status;
    }
    return WriteHeartbeatRegister(ms);
}

void CControlChannel::CHeartbeatTimer::OnTimer() {
    if (!g_heartbeatNamed.exchange(true)) Posix::SetDebuggerThreadName("GEV Heartbeat");
    m_channel->HeartbeatTick();
}

// Keeps the device's time-out from running out and notices a lost device even when no one else
// sends commands. A channel with the privilege rewrites its time-out, one without it reads the
// register. The status is only traced, because Transact has already acted on a loss.
void CControlChannel::HeartbeatTick() {
    if (HasPrivilege()) {
        const LxStatus status = WriteRegister(kRegHeartbeatTimeout, m_heartbeatTimeout.load());
        // LX_E_DISCONNECTED is expected when a tick runs after the channel was declared lost, so
        // it is not traced here.
        if (status != LX_OK && status != LX_E_DISCONNECTED) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Failed to write heartbeat register. Status 0x%08X.", LxValue(status));
        }
    } else {
        uint32_t value = 0;
        const LxStatus status = ReadRegister(kRegHeartbeatTimeout, &value);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                     "Failed to read heartbeat register. Status 0x%08X.", LxValue(status));
        }
    }
}

// Takes effect with the next command; one that has already been sent is not repeated for it.
LxStatus CControlChannel::SetCommandDuplication(bool on) {
    m_commandDuplication.store(on);
    return LX_OK;
}

LxStatus CControlChannel::AddSurpriseRemovalCallback(SurpriseRemovalCallback* callback) {
    if (callback == nullptr) return LX_E_INVALID_PARAMETER;
    // True when the device is already gone: the late subscriber gets its notice from a work item,
    // not inside this call.
    if (m_surpriseRemoval.Add(callback)) QueueSurpriseRemoval();
    return LX_OK;
}

LxStatus CControlChannel::RemoveSurpriseRemovalCallback(SurpriseRemovalCallback* callback) {
    if (callback == nullptr) return LX_E_INVALID_PARAMETER;
    m_surpriseRemoval.Remove(callback);
    return LX_OK;
}

LxStatus CControlChannel::GetProperty(uint32_t tag, void* buffer, uint32_t bufferSize,
                                      uint32_t* size) {
    if (buffer == nullptr) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid buffer for GetProperty.");
        return LX_E_INVALID_PARAMETER;
    }
    // Must precede the size check, whose trace line uses the tag as an index into kPropertyNames.
    if (tag >= PropertyCount) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid attribute tag %d",
                 static_cast<int>(tag));
        return LX_E_INVALID_PARAMETER;
    }
    if (bufferSize < 4) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid buffer size for attribute %s",
                 kPropertyNames[tag]);
        return LX_E_INVALID_PARAMETER;
    }
    const uint32_t value = m_properties[tag].load();
    // Copied bytewise, so the caller's buffer needs no alignment. A larger buffer is accepted, and
    // only its first 4 bytes are written.
    std::memcpy(buffer, &value, 4);
    if (size != nullptr) *size = 4;
    return LX_OK;
}

// Unlike GetProperty it wants exactly 4 bytes. The value is stored without a range check and used
// from the next command on. The time-out counter can be set as well, for example back to 0.
LxStatus CControlChannel::SetProperty(uint32_t tag, const void* buffer, uint32_t size) {
    if (buffer == nullptr) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid buffer for SetProperty.");
        return LX_E_INVALID_PARAMETER;
    }
    if (tag >= PropertyCount) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid attribute tag %d",
                 static_cast<int>(tag));
        return LX_E_INVALID_PARAMETER;
    }
    if (size != 4) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Invalid buffer size for attribute %s",
                 kPropertyNames[tag]);
        return LX_E_INVALID_PARAMETER;
    }
    uint32_t value;
    std::memcpy(&value, buffer, 4);
    m_properties[tag].store(value);
    return LX_OK;
}

// The order matters: the heartbeat stops first so that no new ticks follow, then the privilege is
// given back, and only then is the channel marked disconnected, since Transact refuses commands
// after that. The caller must not use the channel after LX_OK, as DropRef may delete it.
LxStatus CControlChannel::Release() {
    LxStatus status = m_heartbeat.Stop();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Failed to stop heartbeat timer 0x%08X.",
                 LxValue(status));
        // Returns before the reference is dropped, so after this failure the caller still holds
        // the channel.
        return status;
    }
    if (HasPrivilege()) {
        status = WriteRegister(kRegCcp, 0);
        // Only traced: a device that did not get the write frees itself once its heartbeat
        // time-out ends, and a channel already lost always comes through here.
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_INFO,
                     "Failed to release control channel 0x%08x. 0x%08X.", m_accessFlags.load(),
                     LxValue(status));
        }
        m_accessFlags.store(0);
    }
    {
        std::lock_guard lock(m_lock);
        // Others may still hold a reference, such as a queued notice; their commands now answer
        // LX_E_DISCONNECTED at once.
        m_disconnected = true;
    }
    DropRef();
    return LX_OK;
}

}  // namespace LxImp
