#pragma once
// A reusable GVCP server: one socket and a receive loop (run by its owner's thread) that
// answers requests, resends the cached answer for a request the peer repeats, and stops on a
// stop request that comes from the listener's own socket.

#include "transport/posix/CUdpSocket.h"
#include "transport/gvcp/GvcpPackets.h"

#include <atomic>
#include <cstdint>

namespace LxImp {

class CGvcpListener {
public:
    static constexpr uint32_t kReceiveTimeoutMs = 250;

    CGvcpListener();
    virtual ~CGvcpListener() = default;
    CGvcpListener(const CGvcpListener&) = delete;
    CGvcpListener& operator=(const CGvcpListener&) = delete;

    // The receive loop; returns after a stop request.
    virtual void Run();
    // Handles one request; fills answer (header and body) when one is to be sent.
    virtual LxStatus OnRequest(const uint8_t* request, size_t size, const sockaddr_in& sender,
                               uint8_t* answer, size_t* answerSize) = 0;
    virtual LxStatus OnStopRequest(const uint8_t* request, size_t size, const sockaddr_in& sender,
                                   uint8_t* answer, size_t* answerSize);
    virtual LxStatus Dispatch(const uint8_t* request, size_t size, const sockaddr_in& sender);

    // Ends the loop: the stop request goes from the listener's own socket to itself, and the
    // loop also sees the request flag within one receive time-out should the datagram be lost.
    LxStatus SendStopRequest();

    // A header-only acknowledge of a request that asks for one.
    static void BuildAnswer(const uint8_t* request, size_t size, LxStatus status, uint8_t* answer,
                            size_t* answerSize);

protected:
    CUdpSocket m_socket;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    uint32_t m_peerAddress = 0xFFFFFFFFu;  // network order; 255.255.255.255 = no peer
    uint16_t m_lastAnswerId = 0;           // 0 = none
    uint8_t m_receive[Gvcp::kMaxDatagram];
    uint8_t m_answer[Gvcp::kMaxDatagram];
    uint8_t m_cached[Gvcp::kMaxDatagram];
    size_t m_cachedSize = 0;

private:
    bool FromOwnSocket(const sockaddr_in& sender) const;
};

}  // namespace LxImp
