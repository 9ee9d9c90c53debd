// The whole camera on loopback: control channel, stream with resends, message channel with
// retries, acknowledge faults, the pulled cable and the heartbeat, seen from a plain UDP peer.
#include "Be32s.h"
#include "Device.h"
#include "GvcpServer.h"
#include "Knobs.h"
#include "MessageChannel.h"
#include "Registers.h"
#include "Streamer.h"
#include "camsim_scene.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace camsim;
using namespace std::chrono_literals;

namespace {

// How long to wait for something that must come: a loaded two-core machine running the
// sanitizer builds can hold a thread back for hundreds of milliseconds. Waits end as soon as
// it arrives; only checks that something does not come use short times.
constexpr auto kArrive = 5000ms;

// Polls `done` until it holds or `limit` has passed; its last answer.
template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = kArrive) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return done();
}

constexpr uint32_t kLoopbackAddress = 0x7F000001;

// A UDP socket on 127.0.0.1 (or another loopback address) with a bounded receive.
class Udp {
public:
    explicit Udp(uint32_t address = kLoopbackAddress, uint16_t port = 0) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        int buf = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    }
    ~Udp() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    void SendTo(uint16_t port, const Bytes& b) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopbackAddress);
        to.sin_port = htons(port);
        ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout, uint16_t* fromPort = nullptr) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
        Bytes b(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return std::nullopt;
        b.resize(size_t(n));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return b;
    }

private:
    int m_fd;
    uint16_t m_port = 0;
};

class Camera {
public:
    explicit Camera(Config c)
        : config(Prepare(std::move(c))),
          device(config, NetworkIdentity{kLoopbackAddress, 0xFF000000, 0, {}}),
          knobs(config),
          messages(device, config.address),
          streamer(device, config, knobs, messages),
          server(device, config, knobs, streamer, messages) {
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        messages.Start();
        streamer.Start();
        m_thread = std::thread([this] { server.Run(m_stop, -1); });
    }
    ~Camera() {
        uint64_t one = 1;
        (void)::write(m_stop, &one, sizeof one);
        m_thread.join();
        streamer.Stop();
        messages.Stop();
        ::close(m_stop);
    }
    static Config Prepare(Config c) {
        c.address = "127.0.0.1";
        c.gvcpPort = 0;
        return c;
    }

    Config config;
    Device device;
    Knobs knobs;
    MessageChannel messages;
    Streamer streamer;
    GvcpServer server;

private:
    int m_stop;
    std::thread m_thread;
};

uint32_t Le(uint32_t v) {
    return __builtin_bswap32(v);
}

class Host {
public:
    explicit Host(Camera& cam) : m_cam(cam) {}
    // One command and its acknowledge (nullopt: none within the time).
    std::optional<Bytes> Transact(uint16_t command, const Bytes& body,
                                  std::chrono::milliseconds wait = kArrive) {
        uint16_t id = ++m_id;
        ctl.SendTo(m_cam.server.Port(), BuildCommand(0x01, command, id, body));
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            auto ack = ctl.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
            if (ack && ack->size() >= 8 && Get16(&(*ack)[6]) == id) return ack;
        }
        return std::nullopt;
    }
    uint16_t Write(std::initializer_list<uint32_t> pairs) {
        auto ack = Transact(kWriteRegCmd, Be32s(pairs));
        return ack ? Get16(&(*ack)[0]) : 0xFFFF;
    }
    Udp ctl;

private:
    Camera& m_cam;
    uint16_t m_id = 0;
};

// Collects the packets of one block until its trailer and all payload came, or time runs out.
struct Frame {
    std::map<uint32_t, Bytes> packets;  // by packet id, data behind the header
    uint32_t trailerId = 0;
    uint64_t blockId = 0;
    bool Complete() const { return trailerId && packets.size() == trailerId + 1; }
    Bytes Payload() const {
        Bytes out;
        for (uint32_t id = 1; id < trailerId; ++id)
            out.insert(out.end(), packets.at(id).begin(), packets.at(id).end());
        return out;
    }
};

// Stops at the trailer when `untilTrailer`, so a test can ask for what is missing while the
// block is still in the camera's history.
std::optional<Frame> ReceiveBlock(Udp& s, uint64_t block, std::chrono::milliseconds wait,
                                  bool* sawResent = nullptr, bool untilTrailer = false) {
    Frame f;
    f.blockId = block;
    auto end = std::chrono::steady_clock::now() + wait;
    while (!f.Complete() && !(untilTrailer && f.trailerId) &&
           std::chrono::steady_clock::now() < end) {
        auto p = s.Receive(50ms);
        if (!p) continue;
        auto h = ParseGvspHeader(*p);
        if (!h || h->blockId != block || h->status != 0) continue;
        size_t hs = GvspHeaderSize(h->extended);
        if (h->format == kFormatTrailer) f.trailerId = h->packetId;
        if (sawResent && (h->flags & kGvspFlagResent)) *sawResent = true;
        f.packets[h->packetId] = Bytes(p->begin() + long(hs), p->end());
    }
    return f;
}

// Waits until packet `id` of `block` arrives (a resend, typically); its payload, or nullopt.
std::optional<Bytes> ReceivePacket(Udp& s, uint64_t block, uint32_t id, bool* sawResent = nullptr) {
    const auto end = std::chrono::steady_clock::now() + kArrive;
    while (std::chrono::steady_clock::now() < end) {
        auto p = s.Receive(50ms);
        auto h = p ? ParseGvspHeader(*p) : std::nullopt;
        if (!h || h->blockId != block || h->status != 0 || h->packetId != id) continue;
        if (sawResent && (h->flags & kGvspFlagResent)) *sawResent = true;
        return Bytes(p->begin() + long(GvspHeaderSize(h->extended)), p->end());
    }
    return std::nullopt;
}

// A PACKETRESEND command for packets first..last of `block` (standard 16-bit ids).
Bytes ResendCommand(uint16_t block, uint32_t first, uint32_t last, uint16_t req = 1) {
    Bytes body(12, 0);
    Put16(&body[2], block);
    Put32(&body[4], first);
    Put32(&body[8], last);
    return BuildCommand(0x00, kPacketResendCmd, req, body);
}

Config SmallCamera() {
    Config c;
    c.width = 64;
    c.height = 32;
    c.frameRate = 20;
    c.linkMbps = 0;
    return c;
}

void StartStream(Host& h, Udp& sink, uint32_t packetSize = 1000) {
    ASSERT_EQ(h.Write({reg::kCcp, 2}), kStatusSuccess);
    ASSERT_EQ(
        h.Write({reg::kScps, packetSize, reg::kScda, kLoopbackAddress, reg::kScp, sink.Port()}),
        kStatusSuccess);
    ASSERT_EQ(h.Write({reg::kAcquisitionStart, Le(1)}), kStatusSuccess);
}

}  // namespace

TEST(Loopback, FrameWithADroppedPacketCompletesThroughAResend) {
    Config c = SmallCamera();
    c.drops.push_back(*ParseDropRule("1:3"));
    Camera cam(c);
    Host host(cam);
    Udp sink;
    StartStream(host, sink);

    auto f = ReceiveBlock(sink, 1, kArrive, nullptr, true);
    ASSERT_TRUE(f);
    ASSERT_NE(f->trailerId, 0u);
    EXPECT_EQ(f->packets.count(3), 0u);
    EXPECT_EQ(f->packets.size(), f->trailerId);  // all but one

    sink.SendTo(cam.server.Port(), ResendCommand(1, 3, 3));
    auto resent = ReceivePacket(sink, 1, 3);
    ASSERT_TRUE(resent);
    f->packets[3] = *resent;
    ASSERT_TRUE(f->Complete());

    camsim_scene s;
    camsim_scene_default(&s);
    s.width = 64;
    s.height = 32;
    s.cx = 32;
    s.cy = 16;
    Bytes expected(camsim_frame_size(&s));
    camsim_fill_frame(&s, 1, expected.data());
    EXPECT_EQ(f->Payload(), expected);
    // Payload per packet is the packet size less IP, UDP and GVSP headers.
    EXPECT_EQ(f->packets[1].size(), 1000u - 28u - 8u);
}

TEST(Loopback, ResendOfAForgottenBlockSaysUnavailable) {
    Config c = SmallCamera();
    c.historyFrames = 2;
    Camera cam(c);
    Host host(cam);
    Udp sink;
    StartStream(host, sink);
    ASSERT_TRUE(ReceiveBlock(sink, 1, kArrive)->Complete());

    sink.SendTo(cam.server.Port(), ResendCommand(60000, 1, 0xFFFFFF, 9));
    bool unavailable = false;
    const auto end = std::chrono::steady_clock::now() + kArrive;
    while (!unavailable && std::chrono::steady_clock::now() < end) {
        auto p = sink.Receive(20ms);
        if (!p) continue;
        auto h = ParseGvspHeader(*p);
        unavailable = h && h->blockId == 60000 && h->status == kStatusPacketUnavailable;
    }
    EXPECT_TRUE(unavailable);
}

TEST(Loopback, ExtendedIdsAndTheirResends) {
    Config c = SmallCamera();
    c.extendedIdsOnly = true;
    c.firstBlockId = 0x100000000ull;
    c.drops.push_back(*ParseDropRule("0x100000000:2"));
    Camera cam(c);
    Host host(cam);
    Udp sink;
    StartStream(host, sink);
    auto f = ReceiveBlock(sink, 0x100000000ull, kArrive, nullptr, true);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->packets.count(2), 0u);
    Bytes resend(20, 0);
    Put32(&resend[4], 2);
    Put32(&resend[8], 2);
    Put64(&resend[12], 0x100000000ull);
    sink.SendTo(cam.server.Port(), BuildCommand(kFlagExtendedId, kPacketResendCmd, 1, resend));
    bool resent = false;
    EXPECT_TRUE(ReceivePacket(sink, 0x100000000ull, 2, &resent));
    EXPECT_TRUE(resent);
}

TEST(Loopback, EventsAreRepeatedUntilAcknowledged) {
    Camera cam(SmallCamera());
    Host host(cam);
    Udp listener;
    ASSERT_EQ(host.Write({reg::kCcp, 2}), kStatusSuccess);
    ASSERT_EQ(host.Write({reg::kMcda, kLoopbackAddress, reg::kMctt, 100, reg::kMcrc, 2, reg::kMcp,
                          listener.Port()}),
              kStatusSuccess);
    ASSERT_EQ(host.Write({reg::kTestEventGenerate, Le(1)}), kStatusSuccess);

    // Not acknowledged by the host (acknowledges from its address on another port, or from its
    // port on another address, do not count): the same request three times (once plus two
    // retries), then silence.
    Udp otherPort, otherAddress(kLoopbackAddress + 1, listener.Port());
    std::vector<uint16_t> ids;
    uint16_t from = 0;
    for (int i = 0; i < 4; ++i) {
        auto e = listener.Receive(i < 3 ? kArrive : 400ms, &from);
        if (!e) break;
        ASSERT_GE(e->size(), 8u + 16u);
        EXPECT_EQ(Get16(&(*e)[2]), kEventCmd);
        EXPECT_EQ(Get16(&(*e)[8 + 2]), reg::kEventTest);
        ids.push_back(Get16(&(*e)[6]));
        otherPort.SendTo(from, BuildAck(0, kEventAck, ids.back(), {}));
        otherAddress.SendTo(from, BuildAck(0, kEventAck, ids.back(), {}));
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(cam.messages.Acknowledged(), 0u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    EXPECT_NE(ids[0], 0);
    EXPECT_EQ(from, cam.device.ReadBE(reg::kMcsp));

    // From here on every message is acknowledged, and a test thread held back by a loaded
    // machine must not turn a late acknowledge into a repeat: a retry period of 1 s.
    ASSERT_EQ(host.Write({reg::kMctt, 1000}), kStatusSuccess);

    // Acknowledged: sent once (nothing within more than a retry period).
    ASSERT_EQ(host.Write({reg::kTestEventGenerate, Le(1)}), kStatusSuccess);
    auto e = listener.Receive(kArrive);
    ASSERT_TRUE(e);
    listener.SendTo(from, BuildAck(0, kEventAck, Get16(&(*e)[6]), {}));
    EXPECT_FALSE(listener.Receive(1300ms));
    // The acknowledge is taken in on the message channel's own thread.
    EXPECT_TRUE(WaitFor([&] { return cam.messages.Acknowledged() >= 1; }));
    EXPECT_EQ(cam.messages.Acknowledged(), 1u);

    cam.server.Control("eventdata 0x9003 zz");  // refused with a message, the camera goes on
    // Event data follow the event record.
    cam.server.Control("eventdata 0x9003 0a0b0c0d");
    e = listener.Receive(kArrive);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 8u + 16u + 4u);
    EXPECT_EQ(Get16(&(*e)[2]), kEventDataCmd);
    EXPECT_EQ(Get16(&(*e)[4]), 20);
    EXPECT_EQ(Get16(&(*e)[8 + 2]), 0x9003);
    EXPECT_EQ(Get32(&(*e)[24]), 0x0A0B0C0Du);
    listener.SendTo(from, BuildAck(0, kEventDataAck, Get16(&(*e)[6]), {}));

    // A burst arrives as a burst; malformed messages go out as they are.
    cam.server.Control("burst 20 0x9005");
    cam.server.Control("malformed badkey");
    std::set<uint16_t> burst;  // request ids: a repeat of a late-acknowledged event is no new event
    int badKey = 0;
    // All of them may take long on a loaded machine; once they are in, a short silence shows
    // that nothing more follows.
    for (auto m = listener.Receive(kArrive); m;
         m = listener.Receive(burst.size() < 20 || badKey < 1 ? kArrive : 200ms)) {
        if ((*m)[0] != 0x42)
            ++badKey;
        else if (Get16(&(*m)[8 + 2]) == 0x9005) {
            burst.insert(Get16(&(*m)[6]));
            listener.SendTo(from, BuildAck(0, kEventAck, Get16(&(*m)[6]), {}));
        }
    }
    EXPECT_EQ(burst.size(), 20u);
    EXPECT_EQ(badKey, 1);

    // With 64-bit block ids on, events take the extended form, data behind the longer record.
    ASSERT_EQ(host.Write({reg::kGvspConfiguration, reg::kGvspConfig64BitIds}), kStatusSuccess);
    cam.server.Control("eventdata 0x9003 0a0b0c0d");
    e = listener.Receive(kArrive);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 8u + 24u + 4u);
    EXPECT_EQ((*e)[1], kFlagAckRequired | kFlagExtendedId);
    EXPECT_EQ(Get16(&(*e)[2]), kEventDataCmd);
    EXPECT_EQ(Get16(&(*e)[4]), 28);
    EXPECT_EQ(Get16(&(*e)[8]), 28);  // the event's size
    EXPECT_EQ(Get16(&(*e)[8 + 2]), 0x9003);
    EXPECT_EQ(Get32(&(*e)[32]), 0x0A0B0C0Du);
    listener.SendTo(from, BuildAck(0, kEventDataAck, Get16(&(*e)[6]), {}));
    ASSERT_EQ(host.Write({reg::kTestEventGenerate, Le(1)}), kStatusSuccess);
    e = listener.Receive(kArrive);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 8u + 24u);
    EXPECT_EQ((*e)[1], kFlagAckRequired | kFlagExtendedId);
    EXPECT_EQ(Get16(&(*e)[8]), 24);
    EXPECT_EQ(Get16(&(*e)[8 + 2]), reg::kEventTest);
    listener.SendTo(from, BuildAck(0, kEventAck, Get16(&(*e)[6]), {}));
}

TEST(Loopback, AcknowledgeFaultsAndThePulledCable) {
    Config c = SmallCamera();
    c.ackDuplicate = true;
    Camera cam(c);
    Host host(cam);

    // Every acknowledge twice.
    // Counts the copies that arrive until a silence of 200 ms; the first may take up to `first`.
    auto copiesOf = [&](uint8_t flags, uint16_t id, std::chrono::milliseconds first = kArrive) {
        host.ctl.SendTo(cam.server.Port(), BuildCommand(flags, kReadRegCmd, id, Be32s({0})));
        int copies = 0;
        for (auto a = host.ctl.Receive(first); a; a = host.ctl.Receive(200ms))
            copies += Get16(&(*a)[6]) == id;
        return copies;
    };
    EXPECT_EQ(copiesOf(0x01, 77), 2);
    cam.server.Control("ack-drop-next 1");
    EXPECT_EQ(copiesOf(0x01, 78, 400ms), 0);
    EXPECT_EQ(copiesOf(0x01, 79), 2);

    // No answer to a command sent without the acknowledge flag.
    EXPECT_EQ(copiesOf(0x00, 90, 400ms), 0);

    // A command whose length field promises more than it carries: invalid header.
    Bytes shortCmd = BuildCommand(0x01, kReadRegCmd, 91, Be32s({0}));
    Put16(&shortCmd[4], 8);
    host.ctl.SendTo(cam.server.Port(), shortCmd);
    auto bad = host.ctl.Receive(kArrive);
    ASSERT_TRUE(bad);
    EXPECT_EQ(Get16(&(*bad)[0]), kStatusInvalidHeader);
    EXPECT_EQ(Get16(&(*bad)[2]), kReadRegAck);
    EXPECT_EQ(Get16(&(*bad)[6]), 91);
    while (host.ctl.Receive(100ms)) {
    }  // its duplicate

    cam.server.Control("pull");
    EXPECT_FALSE(host.Transact(kReadRegCmd, Be32s({0}), 200ms));
    cam.server.Control("plug");
    EXPECT_TRUE(host.Transact(kReadRegCmd, Be32s({0})));
}

TEST(Loopback, SilentHolderLosesControlToTheNextHost) {
    Config c = SmallCamera();
    c.heartbeatTimeoutMs = 500;
    Camera cam(c);
    Host first(cam), second(cam);
    Udp sink;
    StartStream(first, sink);
    ASSERT_TRUE(ReceiveBlock(sink, 1, kArrive)->Complete());
    EXPECT_EQ(second.Write({reg::kCcp, 2}), kStatusAccessDenied);

    // The heartbeat lapses after 500 ms; the server notices on its own thread.
    EXPECT_TRUE(WaitFor([&] { return cam.device.ReadBE(reg::kScp) == 0; }));
    while (sink.Receive(100ms)) {
    }  // the stream has stopped
    EXPECT_FALSE(sink.Receive(200ms));
    EXPECT_EQ(second.Write({reg::kCcp, 2}), kStatusSuccess);
    EXPECT_EQ(first.Write({reg::kScp, sink.Port()}), kStatusAccessDenied);
}

TEST(Loopback, TimedCableVanishAndStreamDelay) {
    Config c = SmallCamera();
    // Times far enough apart that a loaded machine cannot blur them.
    c.pullCableAtMs = 1500;
    c.pullCableForMs = 1500;
    c.streamDelayMs = 200;
    Camera cam(c);
    Host host(cam);
    Udp sink;
    auto t0 = std::chrono::steady_clock::now();
    StartStream(host, sink);
    auto first = sink.Receive(kArrive);
    auto late = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(first);
    EXPECT_GE(late, 190ms) << "packets are held back by the stream delay";
    EXPECT_LT(late, 1000ms);

    while (std::chrono::steady_clock::now() - t0 < 1700ms)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(host.Transact(kReadRegCmd, Be32s({0}), 200ms)) << "cable out";
    while (std::chrono::steady_clock::now() - t0 < 3100ms)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(host.Transact(kReadRegCmd, Be32s({0}))) << "cable back";

    cam.server.Control("vanish");
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(host.Transact(kReadRegCmd, Be32s({0}), 200ms)) << "gone";
}

TEST(Loopback, IgnoredResendRequests) {
    Config c = SmallCamera();
    c.drops.push_back(*ParseDropRule("1:2"));
    c.ignoreResend = true;
    Camera cam(c);
    Host host(cam);
    Udp sink;
    StartStream(host, sink);
    auto f = ReceiveBlock(sink, 1, kArrive, nullptr, true);
    ASSERT_TRUE(f && f->trailerId);
    sink.SendTo(cam.server.Port(), ResendCommand(1, 2, 2));
    auto more = ReceiveBlock(sink, 1, 300ms);
    EXPECT_EQ(more->packets.count(2), 0u);

    // Switched back on at run time, the same request is answered. The server applies control
    // lines on its own thread, so ask again until it has (a loaded machine can take a while).
    cam.server.Control("ignore-resend 0");
    bool answered = false;
    for (uint16_t req = 2; req < 50 && !answered; ++req) {
        sink.SendTo(cam.server.Port(), ResendCommand(1, 2, 2, req));
        more = ReceiveBlock(sink, 1, 100ms);
        answered = more->packets.count(2) == 1;
    }
    EXPECT_TRUE(answered);
}

TEST(Loopback, AResendDuringAFrameOfJumboPacketsIsNotHeldBackForManyPackets) {
    // A frame of 9000-byte packets, 2 ms apart on the link: a request sent once the frame's
    // first payload packet is in is answered a few packets later, as it is between 1500-byte
    // packets, not only after 32 of these (64 ms).
    Config c = SmallCamera();
    c.width = 640;
    c.height = 240;
    c.linkMbps = 36;
    Camera cam(c);
    Host host(cam);
    Udp sink;
    StartStream(host, sink, 9000);
    ASSERT_TRUE(ReceivePacket(sink, 1, 1));
    sink.SendTo(cam.server.Port(), ResendCommand(1, 1, 1));
    std::optional<Bytes> p;
    std::optional<GvspHeader> h;
    uint32_t streamedSince = 0;
    bool resent = false;
    // Standard ids carry no resent flag: the packet's second arrival is the answer.
    while (!resent && (p = sink.Receive(kArrive)) && (h = ParseGvspHeader(*p))) {
        if (h->blockId != 1) break;
        if (h->packetId == 1)
            resent = true;
        else
            ++streamedSince;
    }
    ASSERT_TRUE(resent);
    // Requests are looked at every 7 of these packets. Counted by the camera from the request's
    // arrival, so a loaded machine whose control thread takes a while to pass the request on
    // does not count against it; the packets seen here since the request went out include that.
    EXPECT_LT(cam.streamer.LongestResendWaitPackets(), 8u) << streamedSince << " seen here";
}

TEST(Loopback, SingleFrameAcquisitionSendsOneFramePerStart) {
    Camera cam(SmallCamera());
    Host host(cam);
    Udp sink;
    ASSERT_EQ(host.Write({reg::kCcp, 2}), kStatusSuccess);
    ASSERT_EQ(host.Write({reg::kAcquisitionMode, Le(1)}), kStatusSuccess);
    StartStream(host, sink);
    ASSERT_TRUE(ReceiveBlock(sink, 1, kArrive)->Complete());
    EXPECT_FALSE(ReceiveBlock(sink, 2, 300ms)->trailerId) << "one frame only";
    ASSERT_EQ(host.Write({reg::kAcquisitionStart, Le(1)}), kStatusSuccess);
    EXPECT_TRUE(ReceiveBlock(sink, 2, kArrive)->Complete());
}

TEST(Loopback, FramesStayExactWhileTheirStorageIsReused) {
    // A history of three frames hands a frame's storage on once three more were made: every
    // frame, and a resend from the oldest one kept, must still carry its own bytes; the send log
    // names each frame once, in order, before the next one arrives.
    char logPath[] = "/tmp/camsim_sendlog_XXXXXX";
    const int fd = ::mkstemp(logPath);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Config c = SmallCamera();
    c.historyFrames = 3;
    c.sendLog = logPath;
    camsim_scene s;
    camsim_scene_default(&s);
    s.width = 64;
    s.height = 32;
    s.cx = 32;
    s.cy = 16;
    Bytes expected(camsim_frame_size(&s));
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    const long long started = t.tv_sec * 1000000000LL + t.tv_nsec;
    std::vector<long long> arrived;
    {
        Camera cam(c);
        Host host(cam);
        Udp sink;
        StartStream(host, sink);
        for (uint64_t block = 1; block <= 7; ++block) {
            auto f = ReceiveBlock(sink, block, kArrive);
            ASSERT_TRUE(f && f->Complete()) << "block " << block;
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            arrived.push_back(t.tv_sec * 1000000000LL + t.tv_nsec);
            camsim_fill_frame(&s, block, expected.data());
            EXPECT_EQ(f->Payload(), expected) << "block " << block;
        }
        ASSERT_EQ(host.Write({reg::kAcquisitionStop, Le(1)}), kStatusSuccess);
        // The oldest frame still kept is the one before the last the log names (a frame cut
        // short by the stop may take a place too): on a busy machine more frames than the
        // seven read here were made before the stop. A frame's line follows its last packet,
        // so the seventh may have arrived here before its line was written.
        const auto lastLogged = [&] {
            uint64_t last = 0;
            if (FILE* sent = std::fopen(logPath, "r")) {
                unsigned long long id = 0;
                long long ns = 0;
                while (std::fscanf(sent, "%llu %lld", &id, &ns) == 2)
                    last = id;
                std::fclose(sent);
            }
            return last;
        };
        uint64_t last = 0;
        WaitFor([&] { return (last = lastLogged()) >= 7; });
        ASSERT_GE(last, 7u);
        const uint32_t kept = static_cast<uint32_t>(last - 1);
        // Packet 6 lies in the intensity half, which differs from frame to frame.
        sink.SendTo(cam.server.Port(), ResendCommand(static_cast<uint16_t>(kept), 6, 6));
        auto resent = ReceivePacket(sink, kept, 6);
        ASSERT_TRUE(resent) << "block " << kept;
        camsim_fill_frame(&s, kept, expected.data());
        const long perPacket = 1000 - 28 - 8;
        EXPECT_EQ(*resent,
                  Bytes(expected.begin() + 5 * perPacket, expected.begin() + 6 * perPacket));
    }
    FILE* log = std::fopen(logPath, "r");
    ASSERT_TRUE(log);
    unsigned long long id = 0;
    long long ns = 0, previous = started;
    for (uint64_t block = 1; block <= 7; ++block) {
        ASSERT_EQ(std::fscanf(log, "%llu %lld", &id, &ns), 2) << "block " << block;
        EXPECT_EQ(id, block);
        EXPECT_GE(ns, previous) << "block " << block;
        // Written just after its last packet left, which is when the receiver may already
        // have it: a little after its arrival, never a frame later.
        EXPECT_LT(ns, block < 7 ? arrived[block] + 1 : ns + 1) << "block " << block;
        previous = ns;
    }
    std::fclose(log);
    ::unlink(logPath);
}

// One line of the frame log.
struct Logged {
    uint64_t acquisition = 0, block = 0, timestamp = 0;
    bool sent = false;
    int64_t firstFrom = 0, firstTo = 0, lastTo = 0;
};

std::vector<Logged> ReadFrameLog(const char* path) {
    std::vector<Logged> v;
    if (FILE* f = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            Logged l;
            unsigned long long a = 0, b = 0, t = 0;
            long long from = 0, to = 0, last = 0;
            char how[8] = {};
            if (std::sscanf(line, "%llu %llu %llu %7s %lld %lld %lld", &a, &b, &t, how, &from, &to,
                            &last) != 7)
                continue;
            v.push_back({a, b, t, std::string(how) == "sent", from, to, last});
        }
        std::fclose(f);
    }
    return v;
}

int64_t MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The clock and block-id knobs across a stop and a start, as the frame log records each frame
// begun (acquisition number, block id, the timestamp its leader carries). A camera keeps both
// running by default.
TEST(Loopback, ClockAndBlockIdKnobsActAtAcquisitionStart) {
    struct Case {
        const char* name;
        void (*apply)(Config&);
        // first: the first and last frame of acquisition 1; second: the first of acquisition 2.
        void (*check)(const Logged& firstRunFirst, const Logged& firstRunLast, const Logged& next);
        // The frames sent whole in acquisition 1, in turn (at 20 frames/s).
        void (*within)(const std::vector<Logged>& firstRun) = nullptr;
    };
    const Case cases[] = {
        {"no knob", [](Config&) {},
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_EQ(next.block, last.block + 1);
             EXPECT_GT(next.timestamp, last.timestamp);
         }},
        {"--clock-reset-at-start", [](Config& c) { c.clockResetAtStart = true; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_EQ(next.block, last.block + 1);
             EXPECT_LT(next.timestamp, last.timestamp);
         }},
        // Steps back 300 ms at each start (to 0 at the first): the first run lasts longer.
        {"--clock-step-at-start -300", [](Config& c) { c.clockStepAtStartMs = -300; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_GT(last.timestamp, 0u);
             EXPECT_LT(next.timestamp, last.timestamp);
         }},
        {"--clock-step-at-start 5000", [](Config& c) { c.clockStepAtStartMs = 5000; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_GT(next.timestamp, last.timestamp + 5000000000ull);
         }},
        {"--clock-start 600000", [](Config& c) { c.clockStartMs = 600000; },
         [](const Logged& first, const Logged&, const Logged&) {
             EXPECT_GE(first.timestamp, 600000000000ull);
         }},
        {"--zero-timestamps", [](Config& c) { c.zeroTimestamps = true; },
         [](const Logged& first, const Logged& last, const Logged& next) {
             EXPECT_EQ(first.timestamp, 0u);
             EXPECT_EQ(last.timestamp, 0u);
             EXPECT_EQ(next.timestamp, 0u);
         }},
        {"--restart-ids-at-start", [](Config& c) { c.restartIdsAtStart = true; },
         [](const Logged& first, const Logged& last, const Logged& next) {
             EXPECT_EQ(first.block, 1u);
             EXPECT_GT(last.block, 1u);
             EXPECT_EQ(next.block, 1u);
         }},
        // Frame 5 of each acquisition is stamped 3 s back; the clock runs on from there.
        {"--clock-step-at-frame 5:-3000",
         [](Config& c) {
             c.clockStartMs = 10000;
             c.clockStepFrame = 5;
             c.clockStepMs = -3000;
         },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_GT(next.timestamp, last.timestamp);
         },
         [](const std::vector<Logged>& run) {
             for (size_t i = 1; i < run.size(); ++i) {
                 if (i == 4) {
                     EXPECT_LT(run[i].timestamp, run[i - 1].timestamp);
                 } else {
                     EXPECT_GT(run[i].timestamp, run[i - 1].timestamp) << "frame " << i + 1;
                 }
             }
         }},
        // A 28-bit nanosecond counter wraps every 268 ms: in the 550 ms or more of the first
        // acquisition's frames, at least once.
        {"--clock-bits 28", [](Config& c) { c.clockBits = 28; },
         [](const Logged&, const Logged&, const Logged& next) {
             EXPECT_LT(next.timestamp, 1ull << 28);
         },
         [](const std::vector<Logged>& run) {
             size_t wraps = 0;
             for (size_t i = 0; i < run.size(); ++i) {
                 EXPECT_LT(run[i].timestamp, 1ull << 28);
                 wraps += i > 0 && run[i].timestamp < run[i - 1].timestamp;
             }
             EXPECT_GE(wraps, 1u);
         }},
        // Frame k (from 0) of each acquisition: 1 ms + k periods of 50 ms.
        {"--leaders-from-start", [](Config& c) { c.leadersFromStart = true; },
         [](const Logged& first, const Logged&, const Logged& next) {
             EXPECT_EQ(first.timestamp, 1000000u);
             EXPECT_EQ(next.timestamp, 1000000u);
         },
         [](const std::vector<Logged>& run) {
             for (size_t i = 0; i < run.size(); ++i)
                 EXPECT_EQ(run[i].timestamp, 1000000u + i * 50000000u) << "frame " << i + 1;
         }},
        // Microseconds: a thousandth of the nanoseconds that passed on the wire between them.
        {"--leaders-in-us", [](Config& c) { c.leadersInMicroseconds = true; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_GT(next.timestamp, last.timestamp);
         },
         [](const std::vector<Logged>& run) {
             const double stamped = double(run.back().timestamp - run.front().timestamp);
             const double passed = double(run.back().firstFrom - run.front().firstFrom);
             ASSERT_GT(stamped, 0);
             EXPECT_GT(passed / stamped, 500.0);
             EXPECT_LT(passed / stamped, 2000.0);
         }},
        {"--leader-tick-ms 100", [](Config& c) { c.leaderTickMs = 100; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_GE(next.timestamp, last.timestamp);
         },
         [](const std::vector<Logged>& run) {
             for (const Logged& l : run)
                 EXPECT_EQ(l.timestamp % 100000000u, 0u) << l.timestamp;
             EXPECT_GT(run.back().timestamp, run.front().timestamp);
         }},
        // Ids from 7 (see below), then from 1 after every four frames; a start changes nothing.
        {"--restart-ids-every 4", [](Config& c) { c.restartIdsEvery = 4; },
         [](const Logged&, const Logged& last, const Logged& next) {
             EXPECT_TRUE(next.block == last.block + 1 || next.block == 1) << next.block;
         },
         [](const std::vector<Logged>& run) {
             for (size_t i = 0; i < run.size(); ++i)
                 EXPECT_EQ(run[i].block, i < 4 ? 7 + i : 1 + i % 4) << "frame " << i + 1;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        char logPath[] = "/tmp/camsim_framelog_XXXXXX";
        const int fd = ::mkstemp(logPath);
        ASSERT_GE(fd, 0);
        ::close(fd);
        Config c = SmallCamera();
        c.frameLog = logPath;
        c.firstBlockId = 7;
        k.apply(c);
        if (c.restartIdsAtStart) c.firstBlockId = 1;
        // The frames logged, only those sent whole when `sentOnly`.
        const auto logged = [&](bool sentOnly) {
            std::vector<Logged> v;
            for (const Logged& l : ReadFrameLog(logPath))
                if (!sentOnly || l.sent) v.push_back(l);
            return v;
        };
        const auto ofRun = [&](uint64_t run) {
            std::vector<Logged> v;
            for (const Logged& l : logged(true))
                if (l.acquisition == run) v.push_back(l);
            return v;
        };
        {
            Camera cam(c);
            Host host(cam);
            Udp sink;
            StartStream(host, sink);
            ASSERT_TRUE(WaitFor([&] { return ofRun(1).size() >= 12; }));
            ASSERT_EQ(host.Write({reg::kAcquisitionStop, Le(1)}), kStatusSuccess);
            ASSERT_EQ(host.Write({reg::kAcquisitionStart, Le(1)}), kStatusSuccess);
            ASSERT_TRUE(WaitFor([&] { return !ofRun(2).empty(); }));
        }
        // Every frame begun is logged, the cut ones too: the first of the second run follows
        // the last one begun in the first.
        const std::vector<Logged> all = logged(false);
        const std::vector<Logged> firstRun = ofRun(1);
        ::unlink(logPath);
        const auto second = std::find_if(all.begin(), all.end(),
                                         [](const Logged& l) { return l.acquisition == 2; });
        ASSERT_NE(second, all.end());
        ASSERT_NE(second, all.begin());
        EXPECT_EQ(all.front().acquisition, 1u);
        k.check(all.front(), *(second - 1), *second);
        if (k.within) k.within(firstRun);
    }
}

// The frame log says when each frame's packets went on the wire, after the stream's hold-back:
// no packet came before the sending of its frame's first one began, and none left before the
// frame was begun and held back. The resend log says when each request came and after which
// start.
TEST(Loopback, FrameAndResendLogsTellWhenPacketsLeftAndRequestsCame) {
    char frameLog[] = "/tmp/camsim_framelog_XXXXXX", resendLog[] = "/tmp/camsim_resendlog_XXXXXX";
    for (char* path : {frameLog, resendLog}) {
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Config c = SmallCamera();
    c.frameLog = frameLog;
    c.resendLog = resendLog;
    c.streamDelayMs = 200;
    std::map<uint64_t, int64_t> arrived;  // block: its first packet's arrival
    int64_t asked = 0, answered = 0;
    const int64_t before = MonotonicNs();  // the camera's clock starts after this
    {
        Camera cam(c);
        Host host(cam);
        Udp sink;
        StartStream(host, sink);
        while (arrived.size() < 3) {
            auto p = sink.Receive(kArrive);
            ASSERT_TRUE(p) << "no packet";
            const int64_t now = MonotonicNs();
            if (auto h = ParseGvspHeader(*p); h && h->status == 0) arrived.emplace(h->blockId, now);
        }
        asked = MonotonicNs();
        sink.SendTo(cam.server.Port(), ResendCommand(2, 1, 1));
        ASSERT_TRUE(ReceivePacket(sink, 2, 1));
        answered = MonotonicNs();
        ASSERT_EQ(host.Write({reg::kAcquisitionStop, Le(1)}), kStatusSuccess);
        ASSERT_TRUE(WaitFor([&] { return ReadFrameLog(frameLog).size() >= 3; }));
    }
    const std::vector<Logged> log = ReadFrameLog(frameLog);
    ::unlink(frameLog);
    ASSERT_GE(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Logged& l = log[i];
        SCOPED_TRACE("block " + std::to_string(l.block));
        EXPECT_LE(l.firstFrom, l.firstTo);
        EXPECT_LE(l.firstTo, l.lastTo);
        if (i > 0) {
            EXPECT_LE(log[i - 1].firstFrom, l.firstFrom);
        }
        // The leader's timestamp counts the camera's nanoseconds up to the frame's beginning.
        EXPECT_GE(l.firstFrom, before + int64_t(l.timestamp) + 200000000);
        ASSERT_TRUE(arrived.count(l.block));
        EXPECT_LE(l.firstFrom, arrived[l.block]);
    }
    FILE* f = std::fopen(resendLog, "r");
    ASSERT_TRUE(f);
    long long when = 0;
    unsigned long long acquisition = 0, block = 0;
    unsigned first = 0, last = 0;
    ASSERT_EQ(std::fscanf(f, "%lld %llu %llu %u %u", &when, &acquisition, &block, &first, &last),
              5);
    std::fclose(f);
    ::unlink(resendLog);
    EXPECT_GE(when, asked);
    EXPECT_LE(when, answered);
    EXPECT_EQ(acquisition, 1u);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 1u);
}
