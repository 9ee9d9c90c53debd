#pragma once
// The library's UDP socket object: a handle and the local address its last bind or connect
// produced. The owner closes it; the destructor closes what is still open.

#include "transport/posix/LxSocket.h"

#include <utility>

namespace LxImp {

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket() { (void)Close(); }  // Close traces its own failure; no caller is left
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    LxStatus Open();
    LxStatus Bind(const sockaddr_in& address);
    LxStatus BindPort(uint16_t port);
    LxStatus OpenAndBind(const sockaddr_in& address);
    LxStatus Connect(const sockaddr_in& address);
    LxStatus Close();
    LxStatus SetOption(int level, int name, const void* value, size_t size);
    LxStatus GetOption(int level, int name, void* value, size_t* size);
    LxStatus Recv(void* buffer, size_t size, uint32_t timeoutMs, size_t* length,
                  sockaddr_in* sender, socklen_t* senderLength);
    LxStatus SendTo(const void* buffer, size_t length, const sockaddr_in& destination,
                    size_t* sent);
    void GetLocalAddress(sockaddr_in* out) const { *out = m_local; }
    LxSocketHandle GetSocket() const { return m_socket; }
    bool IsOpen() const { return m_socket != LX_INVALID_SOCKET; }
    void Swap(CUdpSocket& other) {
        std::swap(m_socket, other.m_socket);
        std::swap(m_local, other.m_local);
    }

private:
    LxStatus ReadLocalAddress();

    LxSocketHandle m_socket = LX_INVALID_SOCKET;
    sockaddr_in m_local{};
};

}  // namespace LxImp
