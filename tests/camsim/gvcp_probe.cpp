// Sends one discovery command and prints every answer: "<address> <model> <serial>".
//   gvcp_probe LOCAL_ADDRESS DESTINATION [WAIT_MS [allow-broadcast]]
// The destination may be a camera (unicast), a subnet-directed or the limited broadcast. With
// "allow-broadcast" the command lets a camera broadcast its answer (to a host outside its subnet).
// The socket listens on every address, so broadcast answers arrive too; the command leaves from
// LOCAL_ADDRESS.
#include "Protocol.h"
#include "Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace camsim;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: gvcp_probe LOCAL_ADDRESS DESTINATION [WAIT_MS [allow-broadcast]]\n");
        return 2;
    }
    int waitMs = argc > 3 ? std::atoi(argv[3]) : 500;
    const bool allowBroadcast = argc > 4 && std::strcmp(argv[4], "allow-broadcast") == 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    in_addr local{}, dest{};
    if (::inet_pton(AF_INET, argv[1], &local) != 1 || ::inet_pton(AF_INET, argv[2], &dest) != 1) {
        std::fprintf(stderr, "gvcp_probe: bad address\n");
        return 2;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::perror("gvcp_probe: bind");
        return 1;
    }
    Bytes cmd = BuildCommand(uint8_t(kFlagAckRequired | (allowBroadcast ? kFlagBroadcastAck : 0)),
                             kDiscoveryCmd, 0xFFFF, {});
    if (!SendDatagram(fd, cmd, ntohl(dest.s_addr), kGvcpPort, 0, ntohl(local.s_addr))) {
        std::perror("gvcp_probe: send");
        return 1;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        uint8_t b[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != 256 || Get16(b + 2) != kDiscoveryAck || Get16(b + 6) != 0xFFFF) continue;
        char model[33] = {}, serial[17] = {}, ip[32];
        std::memcpy(model, b + 8 + 0x68, 32);
        std::memcpy(serial, b + 8 + 0xD8, 16);
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::printf("%s %s %s\n", ip, model, serial);
    }
    ::close(fd);
    return 0;
}
