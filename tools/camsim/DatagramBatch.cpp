/*
 * Gathers datagrams in two parallel arrays, slots and the message headers that point into them,
 * and sends them with one sendmmsg. Next claims a pair and sets its destination, each Add points
 * the buffers at the data, and Flush sends, then drops the references through Discard. Since the
 * headers hold raw pointers into the slots, neither array may be resized after construction.
 */
#include "DatagramBatch.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace camsim {

DatagramBatch::DatagramBatch(int fd, int ifindex)
    : m_fd(fd), m_ifindex(ifindex), m_slots(kCapacity), m_msgs(kCapacity) {}

DatagramBatch::Slot& DatagramBatch::Next(uint32_t ip, uint16_t port) {
    if (m_count == kCapacity) Flush();
    Slot& s = m_slots[m_count];
    mmsghdr& m = m_msgs[m_count];
    ++m_count;
    s.to = {};
    s.to.sin_family = AF_INET;
    s.to.sin_addr.s_addr = htonl(ip);
    s.to.sin_port = htons(port);
    m = {};
    m.msg_hdr.msg_name = &s.to;
    m.msg_hdr.msg_namelen = sizeof s.to;
    m.msg_hdr.msg_iov = s.iov.data();
    // Only the limited broadcast names its interface; m was cleared above, so other datagrams
    // carry no control data.
    if (ip == 0xFFFFFFFFu && m_ifindex > 0) {
        m.msg_hdr.msg_control = s.control.data();
        m.msg_hdr.msg_controllen = s.control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = m_ifindex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return s;
}

void DatagramBatch::Add(uint32_t ip, uint16_t port, std::span<const uint8_t> head,
                        std::span<const uint8_t> body, std::shared_ptr<const void> keep) {
    // A longer head would overrun the slot's 64 bytes, so head and body are joined in one buffer
    // that the slot keeps alive.
    if (head.size() > kHeadBytes) {
        auto whole = std::make_shared<Bytes>(head.begin(), head.end());
        whole->insert(whole->end(), body.begin(), body.end());
        Add(ip, port, std::move(whole));
        return;
    }
    Slot& s = Next(ip, port);
    std::memcpy(s.head.data(), head.data(), head.size());
    s.iov[0] = {s.head.data(), head.size()};
    s.iov[1] = {const_cast<uint8_t*>(body.data()), body.size()};
    // Next has already counted this datagram, hence m_count - 1.
    m_msgs[m_count - 1].msg_hdr.msg_iovlen = body.empty() ? 1 : 2;
    s.keep = std::move(keep);
}

void DatagramBatch::Add(uint32_t ip, uint16_t port, std::shared_ptr<const Bytes> bytes) {
    Slot& s = Next(ip, port);
    s.iov[0] = {const_cast<uint8_t*>(bytes->data()), bytes->size()};
    m_msgs[m_count - 1].msg_hdr.msg_iovlen = 1;
    s.keep = std::move(bytes);
}

size_t DatagramBatch::Flush() {
    size_t sent = 0;
    for (size_t i = 0; i < m_count;) {
        int n = ::sendmmsg(m_fd, m_msgs.data() + i, unsigned(m_count - i), 0);
        if (n > 0) {
            // sendmmsg may take only part of the batch: after 40 of 64, the next round starts at
            // datagram 40.
            i += size_t(n);
            sent += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ++i;  // the kernel refused datagram i: it is lost
        }
    }
    Discard();
    return sent;
}

void DatagramBatch::Discard() {
    for (size_t i = 0; i < m_count; ++i)
        m_slots[i].keep.reset();
    m_count = 0;
}

}  // namespace camsim
