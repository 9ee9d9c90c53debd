/*
 * Wraps IPv4 datagram sockets, interface enumeration and the start-up setting in free functions
 * that answer an LxStatus. Both receive functions wait in WaitReadable unless told not to, then
 * share ReceiveOne; both send functions share SendBuffers. ToIovecs translates buffer lists for
 * the scattered calls and enforces their limits. The only state kept between calls is the
 * broadcast buffer size, which LxStartup may replace, so it should run before
 * LxBroadcastRecvBufSize is asked.
 */
#include "transport/posix/LxSocket.h"

#include "transport/base/LxSettings.h"
#include "transport/base/LxTrace.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Atomic because LxStartup may store it while another thread reads it.
std::atomic<int32_t> g_broadcastRecvBufSize{LxSettings::kBroadcastRecvBufDefault};

// Waits until s is readable. 1 ready, 0 time-out, -1 error (errno set). Signals do not shorten
// the wait.
int WaitReadable(int s, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed end point on the steady clock lets each round compute what is left, untouched by
    // changes of the system time. With 5000 ms and a signal after 2000 ms, the next poll gets
    // about 3000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative time would make poll wait without limit, so a deadline already passed becomes
        // 0, which still checks the socket once.
        const long long ms = left.count() < 0 ? 0 : left.count();
        pollfd p{s, POLLIN, 0};
        // poll takes an int, while timeoutMs can exceed INT_MAX. A wait of 3000000000 ms is split:
        // first 2147483647 ms, then about 852516353 ms through the continue below.
        const int r = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        // poll also reports error conditions on the socket as a positive result; the receive that
        // follows then picks up the actual error.
        if (r > 0) return 1;
        if (r == 0) {
            if (ms > INT_MAX) continue;
            return 0;
        }
        if (errno != EINTR) return -1;
    }
}

LxStatus FailErrno(const char* format, int err) __attribute__((format(printf, 1, 0)));
LxStatus FailErrno(const char* format, int err) {
    return LxTraceErrno(LX_TRACE_OS, format, err);
}

// One recvmsg; a cut datagram is an error, the kernel having dropped its tail.
LxStatus ReceiveOne(int s, iovec* iov, size_t iovCount, size_t* bytes, sockaddr_in* sender,
                    socklen_t* senderLength) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    if (sender != nullptr) {
        msg.msg_name = sender;
        // The length field is the capacity on entry and the size of the stored address on return,
        // so a caller that passes senderLength must set it beforehand.
        msg.msg_namelen = senderLength != nullptr ? *senderLength : sizeof(sockaddr_in);
    }
    ssize_t n;
    do {
        n = recvmsg(s, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailErrno("Socket recvfrom failed %d: %s", errno);
    // recvmsg itself succeeds for a cut datagram and only sets this flag, so EMSGSIZE is supplied
    // by hand. The output parameters stay unwritten, though buffer and sender have already been
    // filled.
    if (msg.msg_flags & MSG_TRUNC) return FailErrno("Socket recvfrom failed %d: %s", EMSGSIZE);
    if (sender != nullptr && senderLength != nullptr) *senderLength = msg.msg_namelen;
    if (bytes != nullptr) *bytes = static_cast<size_t>(n);
    return LX_OK;
}

// Fills iov from the caller's buffers without copying data, so these must outlive the system call.
// It refuses more than max entries or a sum above INT_MAX; iov may then be partly filled and must
// not be used.
bool ToIovecs(const LxBuffer* buffers, uint32_t count, iovec* iov, size_t max) {
    if (count > max) return false;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        iov[i].iov_base = buffers[i].data;
        iov[i].iov_len = buffers[i].length;
        total += buffers[i].length;
        if (total > INT_MAX) return false;
    }
    return true;
}

// Gathers up to 16 buffers into one datagram. A null destination leaves the address empty, which
// requires a connected socket.
LxStatus SendBuffers(LxSocketHandle s, const LxBuffer* buffers, uint32_t count, size_t* sent,
                     const sockaddr_in* destination, socklen_t destinationLength) {
    iovec iov[16];
    if (!ToIovecs(buffers, count, iov, 16)) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Implementation restriction buffer too large");
        return LX_E_BUFFER_OVERFLOW;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    msg.msg_name = const_cast<sockaddr_in*>(destination);
    msg.msg_namelen = destination != nullptr ? destinationLength : 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL asks for an error code instead of SIGPIPE, which by default would end the
        // process.
        n = sendmsg(s, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const LxStatus status = MapErrno(errno);
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while sending at socket. Error = 0x%08X.",
                 LxValue(status));
        return status;
    }
    if (sent != nullptr) *sent = static_cast<size_t>(n);
    return LX_OK;
}

}  // namespace

LxStatus LxStartup() {
    // Only a positive size is taken: zero, a negative number or text keep the default.
    const char* text = std::getenv(LxSettings::kBroadcastRecvBufVariable);
    if (text != nullptr) {
        const long value = std::strtol(text, nullptr, 10);
        // The upper bound keeps the cast to int32_t lossless. The text "131072" is stored, while
        // "abc" parses as 0 and is ignored.
        if (value > 0 && value <= INT32_MAX) {
            g_broadcastRecvBufSize.store(static_cast<int32_t>(value));
        }
    }
    return LX_OK;
}

// LxStartup acquires nothing that needs releasing, so nested pairs need no counter.
LxStatus LxCleanup() {
    return LX_OK;
}

LxStatus LxGetVersion(uint32_t* major, uint32_t* minor) {
    if (major != nullptr) *major = 10;
    if (minor != nullptr) *minor = 5;
    return LX_OK;
}

int32_t LxBroadcastRecvBufSize() {
    return g_broadcastRecvBufSize.load();
}

// A null bindAddress gives an unbound socket. The handle is written to *out only after every step
// has succeeded; until then it reads LX_INVALID_SOCKET.
LxStatus LxSocketOpen(const sockaddr_in* bindAddress, LxSocketHandle* out) {
    *out = LX_INVALID_SOCKET;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return FailErrno("Error Opening socket, error %d: %s", errno);
    if (bindAddress != nullptr &&
        bind(s, reinterpret_cast<const sockaddr*>(bindAddress), sizeof *bindAddress) != 0) {
        // errno is saved first because close may overwrite it and hide the reason for the failed
        // bind.
        const int err = errno;
        close(s);
        return FailErrno("Error binding socket, error %d: %s", err);
    }
    *out = s;
    return LX_OK;
}

LxStatus LxSocketClose(LxSocketHandle s) {
    if (close(s) != 0) {
        const int err = errno;
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while closing socket %d", s);
        return MapErrno(err);
    }
    return LX_OK;
}

LxStatus LxSocketRecv(LxSocketHandle s, void* buffer, size_t size, uint32_t timeoutMs,
                      size_t* length, sockaddr_in* sender, socklen_t* senderLength) {
    // With LX_NO_WAIT the readiness check is skipped and recvmsg itself blocks on a blocking
    // socket. A timeout of 0 polls once and answers LX_E_TIMEOUT if nothing is queued.
    if (timeoutMs != LX_NO_WAIT) {
        const int r = WaitReadable(s, timeoutMs);
        if (r < 0) return FailErrno("Socket select failed %d: %s", errno);
        if (r == 0) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_INFO, "LxSocketRecv: timeout occured");
            return LX_E_TIMEOUT;
        }
    }
    if (size > INT_MAX) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Implementation restriction buffer too large, %lld",
                 static_cast<long long>(size));
        return LX_E_BUFFER_OVERFLOW;
    }
    iovec iov{buffer, size};
    return ReceiveOne(s, &iov, 1, length, sender, senderLength);
}

// Spreads one datagram over the buffers in order, filling each before the next. The limits are
// checked before waiting, so a bad list fails at once and no datagram is consumed.
LxStatus LxSocketRecvBuffers(LxSocketHandle s, const LxBuffer* buffers, uint32_t count,
                             uint32_t timeoutMs, size_t* bytes) {
    iovec iov[16];
    if (!ToIovecs(buffers, count, iov, 16)) return LX_E_BUFFER_OVERFLOW;
    if (timeoutMs != LX_NO_WAIT) {
        const int r = WaitReadable(s, timeoutMs);
        if (r < 0) return FailErrno("Error on WaitForSingleObject %d: %s", errno);
        if (r == 0) return LX_E_TIMEOUT;
    }
    return ReceiveOne(s, iov, count, bytes, nullptr, nullptr);
}

LxStatus LxSocketSend(LxSocketHandle s, const LxBuffer* buffers, uint32_t count, size_t* sent) {
    return SendBuffers(s, buffers, count, sent, nullptr, 0);
}

LxStatus LxSocketSendTo(LxSocketHandle s, const LxBuffer* buffers, uint32_t count, size_t* sent,
                        const sockaddr_in* destination, socklen_t destinationLength) {
    return SendBuffers(s, buffers, count, sent, destination, destinationLength);
}

LxStatus LxEnumerateAdapters(LxAdapterCallback callback, void* context) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return FailErrno("Failed to retrieve interface list, error %d: %s", errno);
    }
    LxStatus status = LX_OK;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // getifaddrs lists one record per address, so an interface with two IPv4 addresses reaches
        // the callback twice. Records without an address, or of another family, are skipped.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if ((ifa->ifa_flags & IFF_UP) == 0) continue;
        Lx::AdapterEntry entry{};
        entry.flags = Lx::kAdapterUp;
        if (ifa->ifa_flags & IFF_BROADCAST) entry.flags |= Lx::kAdapterBroadcast;
        if (ifa->ifa_flags & IFF_LOOPBACK) entry.flags |= Lx::kAdapterLoopback;
        std::memcpy(&entry.address, ifa->ifa_addr, sizeof entry.address);
        // Only the address matters here; a zero port lets the entry be used for binding to a port
        // of the kernel's choice.
        entry.address.sin_port = 0;
        if (ifa->ifa_netmask != nullptr) {
            entry.netmask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr;
        }
        entry.broadcast.sin_family = AF_INET;
        // The broadcast field shares its storage with the peer address of point-to-point links, so
        // the flag must be tested before reading it.
        if ((ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr != nullptr) {
            entry.broadcast.sin_addr =
                reinterpret_cast<const sockaddr_in*>(ifa->ifa_broadaddr)->sin_addr;
        }
        char text[16];
        LX_TRACE(LX_TRACE_OS, LX_GRADE_INFO, "Local IP address %s found",
                 LxAddressText(entry.address.sin_addr.s_addr, text));
        // entry lives on this stack frame and is gone after the round, so the callback has to copy
        // what it wants to keep.
        status = callback(context, entry);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                     "Callback on IP address enumeration failed. Status 0x%08X.", LxValue(status));
            break;
        }
    }
    // Reached after a break as well, so the list is also freed when the callback ends the walk.
    freeifaddrs(list);
    return status;
}

const char* LxAddressText(uint32_t addressNetworkOrder, char (&text)[16]) {
    in_addr a{addressNetworkOrder};
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) text[0] = '\0';
    return text;
}
