// Streams from a camera to a multicast group or a broadcast address and checks that two listeners
// on this host both receive every frame, byte for byte.
//   group_stream_probe CAMERA DESTINATION FRAMES
// It takes control, points the stream channel at DESTINATION (SCDA) and the listeners' port
// (SCP), starts the acquisition and prints "listener N: exact E" per listener. Exit 0 when both
// got FRAMES exact frames.
#include "Protocol.h"
#include "Registers.h"
#include "camsim_scene.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

using namespace camsim;
using Clock = std::chrono::steady_clock;

namespace {

// Connected to the camera in main before the first Transact, so plain send and recv suffice and
// the kernel passes up datagrams from that peer only.
int g_ctl = -1;
uint16_t g_reqId = 0;

// One command to the camera and its acknowledge (three tries).
std::optional<Bytes> Transact(uint16_t command, const Bytes& body) {
    // Built once, outside the retry loop: every try carries the same request id, so a late answer
    // to the first try still satisfies the second.
    Bytes cmd = BuildCommand(kFlagAckRequired, command, ++g_reqId, body);
    for (int attempt = 0; attempt < 3; ++attempt) {
        (void)::send(g_ctl, cmd.data(), cmd.size(), 0);
        pollfd p{g_ctl, POLLIN, 0};
        // Datagrams with another id, such as a repeated acknowledge of an earlier command, are
        // dropped here, and the 500 ms wait then starts afresh.
        while (::poll(&p, 1, 500) > 0) {
            uint8_t b[600];
            ssize_t n = ::recv(g_ctl, b, sizeof b, 0);
            // The length test comes first so that the id at offset 6 is read only from bytes that
            // were received.
            if (n >= 8 && Get16(b + 6) == g_reqId) {
                // A refusal ends the command at once, without another try; callers get the same
                // empty result as for silence.
                if (Get16(b) != kStatusSuccess) return std::nullopt;
                return Bytes(b, b + n);
            }
        }
    }
    return std::nullopt;
}

// The value goes out most significant byte first. For the camera's own little-endian registers the
// caller swaps it beforehand, as main does for the acquisition start and stop.
bool WriteReg(uint32_t addr, uint32_t value) {
    Bytes body(8);
    Put32(&body[0], addr);
    Put32(&body[4], value);
    return Transact(kWriteRegCmd, body).has_value();
}

// The camera's own registers hold little-endian values; READREG hands over their bytes.
std::optional<uint32_t> ReadLE(uint32_t addr) {
    Bytes body(4);
    Put32(&body[0], addr);
    auto ack = Transact(kReadRegCmd, body);
    if (!ack || ack->size() < 12) return std::nullopt;
    // The value follows the 8-byte header. A width of 640 (0x00000280) arrives as 80 02 00 00,
    // reads as 0x80020000 and is swapped back to 0x280.
    return __builtin_bswap32(Get32(&(*ack)[8]));
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0f. The argument
// must already be in host order, as ReadLE returns it.
float AsFloat(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

struct Listener {
    int fd = -1;
    std::map<uint64_t, std::map<uint32_t, Bytes>> blocks;  // by block id, then packet id
    // A set, so a block that completes twice still counts as one frame.
    std::set<uint64_t> exact;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: group_stream_probe CAMERA DESTINATION FRAMES\n");
        return 2;
    }
    sockaddr_in cam{};
    cam.sin_family = AF_INET;
    cam.sin_port = htons(kGvcpPort);
    in_addr dest{};
    if (::inet_pton(AF_INET, argv[1], &cam.sin_addr) != 1 ||
        ::inet_pton(AF_INET, argv[2], &dest) != 1) {
        std::fprintf(stderr, "group_stream_probe: bad address\n");
        return 2;
    }
    const size_t frames = size_t(std::atoi(argv[3]));
    g_ctl = ::socket(AF_INET, SOCK_DGRAM, 0);
    // On a UDP socket this sends nothing; it fixes the peer and lets the kernel choose the local
    // address, which the multicast join below needs.
    if (::connect(g_ctl, reinterpret_cast<sockaddr*>(&cam), sizeof cam) != 0) {
        std::perror("group_stream_probe: connect");
        return 1;
    }
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ::getsockname(g_ctl, reinterpret_cast<sockaddr*>(&own), &len);

    // Two listeners on one port: each gets its own copy of a group or broadcast datagram.
    Listener listeners[2];
    // Zero lets the kernel pick a port for the first listener; the second then binds the number
    // read back from it.
    uint16_t port = 0;
    for (auto& l : listeners) {
        l.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1, rcvbuf = 8 << 20;
        ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("group_stream_probe: bind");
            return 1;
        }
        len = sizeof a;
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Only a group needs a membership. Joining on the address that reaches the camera selects
        // the right interface on a host with several.
        if (IN_MULTICAST(ntohl(dest.s_addr))) {
            ip_mreq m{dest, own.sin_addr};
            if (::setsockopt(l.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
                std::perror("group_stream_probe: join");
                return 1;
            }
        }
    }

    camsim_scene scene;
    camsim_scene_default(&scene);
    auto w = ReadLE(reg::kSensorWidth), h = ReadLE(reg::kSensorHeight), cx = ReadLE(reg::kCenterX),
         cy = ReadLE(reg::kCenterY), fx = ReadLE(reg::kFocalX), fy = ReadLE(reg::kFocalY),
         depthMax = ReadLE(reg::kDepthMax), rect = ReadLE(reg::kRectification);
    if (!w || !h || !cx || !cy || !fx || !fy || !depthMax || !rect) {
        std::fprintf(stderr, "group_stream_probe: cannot read the scene registers\n");
        return 1;
    }
    scene.width = *w;
    scene.height = *h;
    scene.cx = AsFloat(*cx);
    scene.cy = AsFloat(*cy);
    scene.fx = AsFloat(*fx);
    scene.fy = AsFloat(*fy);
    scene.range_limit_mm = *depthMax;
    scene.rectified = *rect != 0;

    // The short-circuit keeps the order: control first, since the other writes depend on it, then
    // destination and port, and the start last so that the first frame already has somewhere to
    // go.
    if (!WriteReg(reg::kCcp, reg::kCcpControl) || !WriteReg(reg::kScda, ntohl(dest.s_addr)) ||
        !WriteReg(reg::kScp, port) || !WriteReg(reg::kAcquisitionStart, __builtin_bswap32(1))) {
        std::fprintf(stderr, "group_stream_probe: cannot start the stream\n");
        return 1;
    }

    Bytes expected(camsim_frame_size(&scene));
    auto end = Clock::now() + std::chrono::seconds(10);
    auto done = [&] {
        return listeners[0].exact.size() >= frames && listeners[1].exact.size() >= frames;
    };
    while (!done() && Clock::now() < end) {
        pollfd p[2] = {{listeners[0].fd, POLLIN, 0}, {listeners[1].fd, POLLIN, 0}};
        // The 200 ms limit brings the loop back to its deadline even when nothing arrives.
        if (::poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            Listener& l = listeners[i];
            Bytes b(65536);
            ssize_t n = ::recv(l.fd, b.data(), b.size(), 0);
            if (n <= 0) continue;
            b.resize(size_t(n));
            auto hdr = ParseGvspHeader(b);
            if (!hdr || hdr->status != kStatusSuccess) continue;
            auto& packets = l.blocks[hdr->blockId];
            // Keyed by packet id, a duplicate replaces its earlier copy and does not inflate the
            // count tested below.
            packets[hdr->packetId] =
                Bytes(b.begin() + long(GvspHeaderSize(hdr->extended)), b.end());
            // Ids run from the leader, 0, to the trailer, so a trailer with id 5 means six
            // packets: the leader, four of payload and itself.
            if (hdr->format != kFormatTrailer || packets.size() != hdr->packetId + 1) continue;
            Bytes payload;
            // Leader and trailer carry no image bytes, so only the ids between them are joined, in
            // ascending order whatever order they arrived in.
            for (uint32_t id = 1; id < hdr->packetId; ++id)
                payload.insert(payload.end(), packets[id].begin(), packets[id].end());
            camsim_fill_frame(&scene, hdr->blockId, expected.data());
            if (payload == expected) l.exact.insert(hdr->blockId);
            l.blocks.erase(hdr->blockId);
        }
    }
    // Stopped before control is given up, because the stop is itself a write that needs control.
    WriteReg(reg::kAcquisitionStop, __builtin_bswap32(1));
    WriteReg(reg::kCcp, 0);
    for (int i = 0; i < 2; ++i)
        std::printf("listener %d: exact %zu\n", i, listeners[i].exact.size());
    return done() ? 0 : 1;
}
