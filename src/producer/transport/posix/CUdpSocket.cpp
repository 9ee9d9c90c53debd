/*
 * Keeps one UDP descriptor together with a cached copy of its local address. Open stores the
 * descriptor, Bind or Connect then acts on it and refreshes the cached address through
 * ReadLocalAddress, and Close gives it back. Receiving and sending hand the descriptor on to the
 * LxSocket helpers. Failed system calls here go through Fail, which turns errno into the returned
 * status.
 */
#include "transport/posix/CUdpSocket.h"

#include "transport/base/LxTrace.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace LxImp {

namespace {
// The zero in the attribute makes the compiler check the format string alone, since this function
// takes no variable arguments.
LxStatus Fail(const char* format, int err) __attribute__((format(printf, 1, 0)));
LxStatus Fail(const char* format, int err) {
    return LxTraceErrno(LX_TRACE_OS, format, err);
}
}  // namespace

LxStatus CUdpSocket::Open() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Fail("Error opening socket, error %d: %s", errno);
    m_socket = s;
    return LX_OK;
}

// Bind and Connect end here because the kernel may have chosen the port or address itself.
LxStatus CUdpSocket::ReadLocalAddress() {
    socklen_t len = sizeof m_local;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_local), &len) != 0) {
        return Fail("Error retrieving socket address, error %d: %s", errno);
    }
    return LX_OK;
}

LxStatus CUdpSocket::Bind(const sockaddr_in& address) {
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail("Error binding socket, error %d: %s", errno);
    }
    return ReadLocalAddress();
}

LxStatus CUdpSocket::BindPort(uint16_t port) {
    // The zeroed address is INADDR_ANY, so the socket accepts datagrams on all local interfaces.
    // With port 0 the kernel picks a free port, which m_local then holds.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    return Bind(any);
}

LxStatus CUdpSocket::OpenAndBind(const sockaddr_in& address) {
    LxStatus status = Open();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to open socket. Status = 0x%08X.",
                 LxValue(status));
        return status;
    }
    status = Bind(address);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to bind socket. Status = 0x%08X.",
                 LxValue(status));
        (void)Close();  // the bind failure is the answer; Close traces its own
    }
    return status;
}

// Connecting a UDP socket sends nothing; it fixes the peer and makes the kernel choose a local
// address.
LxStatus CUdpSocket::Connect(const sockaddr_in& address) {
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail("Error connecting socket, error %d: %s", errno);
    }
    return ReadLocalAddress();
}

LxStatus CUdpSocket::Close() {
    if (m_socket == LX_INVALID_SOCKET) return LX_OK;
    const int s = m_socket;
    // The member is cleared before close, so a second Close, such as the destructor's, returns
    // LX_OK and cannot hit a descriptor number that was reused meanwhile.
    m_socket = LX_INVALID_SOCKET;
    if (close(s) != 0) return Fail("Error closing socket, error %d: %s", errno);
    return LX_OK;
}

LxStatus CUdpSocket::SetOption(int level, int name, const void* value, size_t size) {
    if (size > INT_MAX) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                 "Implementation restriction, buffer too large, size=%lu",
                 static_cast<unsigned long>(size));
        return LX_E_BUFFER_OVERFLOW;
    }
    if (setsockopt(m_socket, level, name, value, static_cast<socklen_t>(size)) != 0) {
        return Fail("Error while setting socket option, error %d: %s", errno);
    }
    return LX_OK;
}

// On entry *size is the capacity of value, on success the length the kernel stored; a failure
// leaves it unchanged.
LxStatus CUdpSocket::GetOption(int level, int name, void* value, size_t* size) {
    socklen_t len = static_cast<socklen_t>(*size);
    if (getsockopt(m_socket, level, name, value, &len) != 0) {
        return Fail("Error while getting socket option, error %d: %s", errno);
    }
    *size = len;
    return LX_OK;
}

LxStatus CUdpSocket::Recv(void* buffer, size_t size, uint32_t timeoutMs, size_t* length,
                          sockaddr_in* sender, socklen_t* senderLength) {
    return LxSocketRecv(m_socket, buffer, size, timeoutMs, length, sender, senderLength);
}

LxStatus CUdpSocket::SendTo(const void* buffer, size_t length, const sockaddr_in& destination,
                            size_t* sent) {
    // LxBuffer serves both directions and so holds a plain void*; sending only reads through it.
    LxBuffer b{const_cast<void*>(buffer), length};
    return LxSocketSendTo(m_socket, &b, 1, sent, &destination, sizeof destination);
}

}  // namespace LxImp
