#pragma once
// A GVSP sender on a UDP socket that keeps every packet and answers PACKETRESEND commands
// sent to its socket: enough of a camera to drive a socket grabber over loopback. Losses are
// made here (the first transmission of chosen packets is skipped).

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "GvspTestCamera.h"

namespace grabbertest {

inline sockaddr_in Addr(const char* ip, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

class LoopbackCamera {
public:
    // `lose(block, packet)` says whether the first transmission of a packet is lost.
    using LossRule = std::function<bool(uint64_t block, uint32_t packet)>;

    explicit LoopbackCamera(const gvsptest::InTestCamera& cam) : cam_(cam) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Addr("127.0.0.1");
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
        const int big = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    ~LoopbackCamera() {
        Stop();
        close(fd_);
    }
    const sockaddr_in& Address() const { return address_; }

    void Start(const sockaddr_in& destination, uint64_t firstBlock, uint32_t frames,
               LossRule lose) {
        thread_ = std::thread([=, this] {
            for (uint32_t i = 0; i < frames && !stop_; ++i) {
                const uint64_t block =
                    cam_.Extended() ? firstBlock + i : (firstBlock - 1 + i) % 65535 + 1;
                for (const gvsptest::Packet& p : cam_.Frame(block)) {
                    uint32_t id = 0;
                    if (!cam_.Extended())
                        id = (p.header[5] << 16) | (p.header[6] << 8) | p.header[7];
                    else
                        id = (p.header[16] << 24) | (p.header[17] << 16) | (p.header[18] << 8) |
                             p.header[19];
                    if (lose && lose(block, id)) continue;
                    Send(destination, p);
                }
                Serve(destination, 0);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            // Keep answering resend requests until told to stop (bounded by the test).
            while (!stop_)
                Serve(destination, 20);
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void Send(const sockaddr_in& to, const gvsptest::Packet& p) {
        iovec iov[2] = {{const_cast<uint8_t*>(p.header.data()), p.header.size()},
                        {const_cast<uint8_t*>(p.data.data()), p.data.size()}};
        msghdr m{};
        m.msg_name = const_cast<sockaddr_in*>(&to);
        m.msg_namelen = sizeof to;
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        sendmsg(fd_, &m, 0);
    }

    std::atomic<int> requests{0};
    std::atomic<int> badRequests{0};

private:
    // Answers every PACKETRESEND waiting on the socket; waits up to `ms` for the first.
    void Serve(const sockaddr_in& to, int ms) {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            uint8_t b[64];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            ms = 0;
            if (n < 20 || b[0] != 0x42 || b[2] != 0x00 || b[3] != 0x40) {
                ++badRequests;
                continue;
            }
            const bool ei = b[1] & 0x10;
            if ((ei && n != 28) || (!ei && n != 20) || (b[6] == 0 && b[7] == 0)) ++badRequests;
            auto be32 = [&](int o) {
                return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 |
                       b[o + 3];
            };
            uint64_t block =
                ei ? (uint64_t(be32(20)) << 32 | be32(24)) : (uint64_t(b[10]) << 8 | b[11]);
            uint32_t first = be32(12), last = be32(16);
            if (!ei && last == 0xFFFFFF) last = 0xFFFFFFFF;
            ++requests;
            for (const gvsptest::Packet& pk : cam_.Resend(block, first, last))
                Send(to, pk);
        }
    }

    const gvsptest::InTestCamera& cam_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace grabbertest
