// Datagrams of one socket gathered and sent with one system call (sendmmsg): the stream's
// packets go out at the rate of a 10 GbE camera although each is a system call's worth of
// kernel work. A datagram is a short head copied in (a GVSP header, a leader) and a body that
// stays where it is (a slice of the frame) and is kept alive by a reference until sent.
#pragma once

#include "Protocol.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace camsim {

class DatagramBatch {
public:
    static constexpr size_t kHeadBytes = 64;
    static constexpr size_t kCapacity = 64;

    // `ifindex`: interface of the limited broadcast, which a camera's namespace has no route
    // for (0: unknown).
    DatagramBatch(int fd, int ifindex);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Adds one datagram to ip:port (host order): `head` is copied, `body` is sent from where it
    // lies (a head longer than kHeadBytes is copied with it); `keep` holds its storage until
    // then. Sends the batch first when it is full.
    void Add(uint32_t ip, uint16_t port, std::span<const uint8_t> head,
             std::span<const uint8_t> body, std::shared_ptr<const void> keep);
    // Adds a datagram held whole by `bytes`.
    void Add(uint32_t ip, uint16_t port, std::shared_ptr<const Bytes> bytes);

    bool Empty() const { return m_count == 0; }
    bool Full() const { return m_count == kCapacity; }
    // Sends what was added. A datagram the kernel refuses (full buffer, larger than the path
    // allows) is lost, as on a wire. Returns how many left.
    size_t Flush();
    // Forgets what was added without sending it (a pulled cable).
    void Discard();

private:
    struct Slot {
        sockaddr_in to;
        std::array<iovec, 2> iov;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
        std::array<uint8_t, kHeadBytes> head;
        std::shared_ptr<const void> keep;
    };
    Slot& Next(uint32_t ip, uint16_t port);

    int m_fd;
    int m_ifindex;
    size_t m_count = 0;
    std::vector<Slot> m_slots;
    std::vector<mmsghdr> m_msgs;
};

}  // namespace camsim
