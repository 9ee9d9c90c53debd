/*
 * Wraps one sendmsg call that turns a byte buffer and a host-order address into an IPv4 datagram,
 * adding packet-info control data only when the outgoing interface or the source address has to be
 * forced.
 */
#include "Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace camsim {

bool SendDatagram(int fd, const Bytes& bytes, uint32_t ip, uint16_t port, int ifindex,
                  uint32_t source) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    const bool viaInterface = ip == 0xFFFFFFFFu && ifindex > 0;
    if (viaInterface || source != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // Index 0 leaves the interface to routing, so a unicast datagram with a forced source
        // still follows the route table.
        info.ipi_ifindex = viaInterface ? ifindex : 0;
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return ::sendmsg(fd, &msg, 0) >= 0;
}

}  // namespace camsim
