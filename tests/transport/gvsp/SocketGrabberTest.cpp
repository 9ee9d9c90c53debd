// The socket grabber over loopback, against an in-test camera that answers resend requests;
// the packet pace its receive thread learns and the pause that pace allows.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stop_token>
#include <thread>

#include "transport/gvsp/CStreamGrabberSocket.h"
#include "transport/gvsp/PacketPace.h"
#include "transport/gvcp/GvcpPackets.h"
#include "GrabberAcquisition.h"
#include "LoopbackCamera.h"
#include "transport/gvsp/StreamParamHelper.h"

using namespace grabbertest;
using LxImp::CStreamGrabberSocket;

namespace {

struct Grabber {
    Lx::StreamGrabber* g = nullptr;
    LxStatus status;
    Grabber(const sockaddr_in* camera, const sockaddr_in* local,
            const sockaddr_in* multicast = nullptr)
        : status(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, camera, local, multicast,
                                           &g)) {}
    ~Grabber() {
        if (g) {
            EXPECT_EQ(g->Release(), LX_OK);
        }
    }
    CStreamGrabberSocket* socket() { return static_cast<CStreamGrabberSocket*>(g); }
};

TEST(SocketGrabber, PropertiesAndStates) {
    Grabber gr(nullptr, nullptr);
    ASSERT_EQ(gr.status, LX_OK);
    Lx::StreamGrabber* g = gr.g;
    sockaddr_in local{};
    ASSERT_EQ(g->GetLocalAddress(&local), LX_OK);
    EXPECT_EQ(local.sin_addr.s_addr, INADDR_ANY)
        << "no camera: bound to any address, not connected";
    Lx::StreamGrabberType type = 0;
    ASSERT_EQ(g->GetType(&type), LX_OK);
    EXPECT_EQ(type, Lx::kStreamGrabberSocket);

    EXPECT_EQ(Property(g, CStreamGrabberSocket::kTagEnableResend), 1u);
    EXPECT_EQ(Property(g, CStreamGrabberSocket::kTagPacketTimeout), 40u);
    EXPECT_EQ(Property(g, CStreamGrabberSocket::kTagFrameRetention), 200u);
    EXPECT_EQ(gr.socket()->ReceiveTimeout(), CStreamGrabberSocket::kInitialReceiveTimeoutMs);
    struct Row {
        uint32_t packetTimeout, receiveTimeout;
    };
    for (const Row r : {Row{1000, 250}, Row{40, 40}, Row{250, 250}}) {
        ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagPacketTimeout, &r.packetTimeout, 4),
                  LX_OK);
        EXPECT_EQ(gr.socket()->ReceiveTimeout(), r.receiveTimeout);
    }
    const uint32_t one = 1;
    uint64_t thread = 1;
    uint32_t small = 0;
    EXPECT_EQ(g->GetProperty(CStreamGrabberSocket::kTagReceiveThread, &small, 4, nullptr),
              LX_E_INVALID_PARAMETER);
    EXPECT_EQ(g->GetProperty(CStreamGrabberSocket::kTagReceiveThread, &thread, 8, nullptr), LX_OK);
    EXPECT_EQ(thread, 0u) << "no receive thread before resources";
    for (uint32_t tag : {4u, 5u, 11u, 12u})
        EXPECT_EQ(g->SetProperty(tag, &one, 4), LX_E_INVALID_PARAMETER) << tag;
    EXPECT_EQ(g->GetProperty(12, &small, 4, nullptr), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(g->SetProperty(0, &one, 8), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(g->SetProperty(0, nullptr, 4), LX_E_INVALID_PARAMETER);

    uintptr_t ctx = 77;
    Lx::GrabbedBufferInfo info;
    info.blockId = 99;
    EXPECT_EQ(g->RetrieveBuffer(&ctx, &info), LX_I_NO_DATA);
    EXPECT_EQ(ctx, 77u);
    EXPECT_EQ(info.blockId, 99u);
    EXPECT_EQ(g->FreeResources(), LX_OK) << "never allocated";

    {
        GrabberAcquisition acq(g, 2, 4096, 1500, false);
        ASSERT_EQ(acq.Status(), LX_OK);
        EXPECT_EQ(g->GetProperty(CStreamGrabberSocket::kTagReceiveThread, &thread, 8, nullptr),
                  LX_OK);
        EXPECT_NE(thread, 0u);
        EXPECT_EQ(g->AllocateResources(2, 4096, 1500, 0, false), LX_E_RESOURCES)
            << "and no second thread";
        EXPECT_EQ(g->Flush(), LX_OK);
        EXPECT_EQ(acq.Run(2, 1000).flushed, 2u);
    }
    // Buffers attached before a free are only handles now.
    std::vector<uint8_t> mem(4096);
    Lx::StreamGrabber::AttachedBuffer* b = nullptr;
    ASSERT_EQ(g->AllocateResources(1, 4096, 1500, 0, false), LX_OK);
    ASSERT_EQ(g->AttachBuffer(nullptr, 0, mem.data(), mem.size(), nullptr, 0, 0, &b), LX_OK);
    ASSERT_EQ(g->FreeResources(), LX_OK);
    EXPECT_EQ(b->Queue(), LX_E_INVALID_PARAMETER);
    // Nor once new resources hand its context index to another buffer.
    Lx::StreamGrabber::AttachedBuffer* fresh = nullptr;
    ASSERT_EQ(g->AllocateResources(1, 4096, 1500, 0, false), LX_OK);
    ASSERT_EQ(g->AttachBuffer(nullptr, 0, mem.data(), mem.size(), nullptr, 0, 1, &fresh), LX_OK);
    EXPECT_EQ(b->Queue(), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(fresh->Queue(), LX_OK);
    EXPECT_EQ(b->Detach(), LX_OK);
    ASSERT_EQ(g->FreeResources(), LX_OK);
    EXPECT_EQ(fresh->Detach(), LX_OK);
}

TEST(SocketGrabber, UnsupportedAddresses) {
    sockaddr_in v6{};
    v6.sin_family = AF_INET6;
    const sockaddr_in local = Addr("127.0.0.1");
    for (int which = 0; which < 3; ++which) {
        Lx::StreamGrabber* g = nullptr;
        const LxStatus s =
            Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, which == 0 ? &v6 : nullptr,
                                      which == 1 ? &v6 : &local, which == 2 ? &v6 : nullptr, &g);
        EXPECT_EQ(s, LX_E_UNSUPPORTED_ADDRESS);
        EXPECT_EQ(g, nullptr);
    }
}

// Linux keeps twice the receive buffer asked for and reports the double; the grabber
// reports what was asked for, so that a caller's read-back compares equal.
TEST(SocketGrabber, ReceiveBufferReportsWhatWasAskedFor) {
    Grabber gr(nullptr, nullptr);
    Lx::StreamParamHelper* h = nullptr;
    ASSERT_EQ(Lx::StreamParamHelper::Create(gr.g, &h), LX_OK);
    for (uint32_t kb : {64u, 128u}) {  // below every default cap
        ASSERT_EQ(h->SetParameter(Lx::SocketBufferSize, kb), LX_OK);
        uint64_t back = 0;
        ASSERT_EQ(h->GetParameter64(Lx::SocketBufferSize, &back), LX_OK);
        EXPECT_EQ(back, kb);
    }
    const uint32_t huge = 0x7FFFFFFF;
    EXPECT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &huge, 4),
              LX_E_INVALID_PARAMETER);
    // Parameters the socket grabber does not have are refused, nothing else is touched.
    EXPECT_EQ(h->SetParameter(Lx::ResendTimeout, 2), LX_E_GVCP_NOT_IMPLEMENTED);
    uint32_t resend = 0;
    ASSERT_EQ(h->GetParameter32(Lx::EnableResend, &resend), LX_OK);
    EXPECT_EQ(resend, 1u);
    ASSERT_EQ(h->SetStreamGrabber(nullptr), LX_OK);
    EXPECT_EQ(h->GetParameter32(Lx::EnableResend, &resend), LX_E_NOT_AVAILABLE);
    EXPECT_EQ(h->Release(), LX_OK);
    EXPECT_EQ(Lx::StreamParamHelper::Create(nullptr, &h), LX_E_GVCP_INVALID_PARAMETER);
}

TEST(SocketGrabber, ResendCommandLayoutAndRequestIds) {
    uint8_t p[Gvcp::kMaxMessage];
    ASSERT_EQ(CStreamGrabberSocket::BuildResendRequest(p, 0, 0x1234, false, 5, 9), 20u);
    const std::vector<uint8_t> fixed = {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C};
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), fixed);
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 20),
              (std::vector<uint8_t>{0, 0, 0x12, 0x34, 0, 0, 0, 5, 0, 0, 0, 9}));
    CStreamGrabberSocket::BuildResendRequest(p, 1, 3, false, 7, 0xFFFFFFFF);
    EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 20), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF}))
        << "to the end";
    ASSERT_EQ(CStreamGrabberSocket::BuildResendRequest(p, 2, 0x0102030405060708ull, true,
                                                       0x01000000, 0x01000002),
              28u);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6),
              (std::vector<uint8_t>{0x42, 0x10, 0x00, 0x40, 0x00, 0x14}));
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 28),
              (std::vector<uint8_t>{0, 2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A request id of 0 is no GVCP id: after 65535 the counter goes on with 1, from any thread.
    std::atomic<int> zeros{0};
    auto spin = [&] {
        uint8_t q[Gvcp::kMaxMessage];
        for (int i = 0; i < 70000; ++i) {
            CStreamGrabberSocket::BuildResendRequest(q, 0, 1, false, 1, 1);
            if (q[6] == 0 && q[7] == 0) ++zeros;
        }
    };
    std::thread other(spin);
    spin();
    other.join();
    EXPECT_EQ(zeros, 0);
}

struct StreamCase {
    const char* name;
    bool ei;
    bool resend;
};

class SocketGrabberStream : public ::testing::TestWithParam<StreamCase> {};

// Every 7th packet's first transmission is lost, leaders and trailers included. With resend
// every frame arrives complete and byte-exact; without it the losses show as incomplete
// frames, and no frame is ever complete with a wrong byte.
TEST_P(SocketGrabberStream, LossyStream) {
    const StreamCase c = GetParam();
    gvsptest::InTestCamera cam(c.ei, 64000, 1400);
    LoopbackCamera camera(cam);
    const sockaddr_in local = Addr("127.0.0.1");
    Grabber gr(&camera.Address(), &local);
    ASSERT_EQ(gr.status, LX_OK);
    const uint32_t resend = c.resend, kb = 4096;
    ASSERT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagEnableResend, &resend, 4), LX_OK);
    ASSERT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &kb, 4), LX_OK);
    const uint16_t packetSize = static_cast<uint16_t>(1400 + 28 + (c.ei ? 20 : 8));
    // More buffers than frames: a frame held back by a loss never costs another its buffer.
    GrabberAcquisition acq(gr.g, 48, 64000, packetSize, c.ei);
    ASSERT_EQ(acq.Status(), LX_OK);
    sockaddr_in dest{};
    ASSERT_EQ(gr.g->GetLocalAddress(&dest), LX_OK);
    ASSERT_EQ(dest.sin_addr.s_addr, local.sin_addr.s_addr) << "connected towards the camera";
    const uint32_t frames = 40;
    camera.Start(dest, c.ei ? 0x100000000ull : 65530, frames, [](uint64_t block, uint32_t packet) {
        return block != 65530 && block != 0x100000000ull && (block * 53 + packet) % 7 == 0;
    });
    std::set<uint64_t> seen;
    uint64_t last = 0;
    const Tally t =
        acq.Run(frames, 20000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* payload) {
            if (info.status != LX_OK) return;
            EXPECT_EQ(info.payloadBytes, cam.PayloadSize());
            EXPECT_EQ(std::vector<uint8_t>(payload, payload + cam.PayloadSize()),
                      cam.FramePayload(info.blockId))
                << "block " << info.blockId;
            EXPECT_TRUE(seen.insert(info.blockId).second);
            if (last) {
                EXPECT_NE(info.blockId, last);
            }
            last = info.blockId;
        });
    camera.Stop();
    EXPECT_EQ(camera.badRequests, 0);
    const uint32_t requests = Property(gr.g, CStreamGrabberSocket::kTagResendRequestCount);
    if (c.resend) {
        EXPECT_EQ(t.complete, frames);
        EXPECT_GT(requests, 0u);
        EXPECT_GT(Property(gr.g, CStreamGrabberSocket::kTagResendPacketCount), 0u);
        EXPECT_EQ(Property(gr.g, CStreamGrabberSocket::kTagFailedBufferCount), 0u);
    } else {
        EXPECT_EQ(requests, 0u);
        EXPECT_EQ(camera.requests, 0);
        EXPECT_GT(t.incomplete, 0u);
        EXPECT_EQ(t.incomplete, Property(gr.g, CStreamGrabberSocket::kTagFailedBufferCount));
    }
    EXPECT_GT(Property(gr.g, CStreamGrabberSocket::kTagTotalPacketCount), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketGrabberStream,
                         ::testing::Values(StreamCase{"resend", false, true},
                                           StreamCase{"resend_ext", true, true},
                                           StreamCase{"noresend", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A port that receives a unicast stream is its grabber's alone. Linux hands unicast datagrams
// to the newest socket bound with SO_REUSEADDR: a second grabber at that port (a read-only
// open taking the camera's destination) or any socket of another program would take the
// stream. Neither can bind it, and the first grabber keeps every frame. Receivers of a
// broadcast stream share their port.
TEST(SocketGrabber, OnlyASharedStreamSharesItsPort) {
    gvsptest::InTestCamera cam(false, 8000, 1000);
    LoopbackCamera camera(cam);
    const sockaddr_in local = Addr("127.0.0.1");
    Grabber first(&camera.Address(), &local);
    ASSERT_EQ(first.status, LX_OK);
    sockaddr_in dest{};
    ASSERT_EQ(first.g->GetLocalAddress(&dest), LX_OK);
    const uint16_t port = ntohs(dest.sin_port);

    Grabber second(&camera.Address(), &dest);
    EXPECT_EQ(second.status, MapErrno(EADDRINUSE));
    struct Socket {
        const char* address;
        bool reuse;
    };
    for (const Socket& c :
         {Socket{"0.0.0.0", true}, Socket{"127.0.0.1", true}, Socket{"0.0.0.0", false}}) {
        SCOPED_TRACE(std::string(c.address) + (c.reuse ? " with SO_REUSEADDR" : ""));
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        if (c.reuse) {
            ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
        }
        const sockaddr_in a = Addr(c.address, port);
        EXPECT_NE(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }

    const uint32_t frames = 10;
    GrabberAcquisition acq(first.g, 12, cam.PayloadSize(), 1000 + 28 + 8, false);
    ASSERT_EQ(acq.Status(), LX_OK);
    camera.Start(dest, 1, frames, nullptr);
    const Tally t = acq.Run(frames, 20000, [](const Lx::GrabbedBufferInfo&, const uint8_t*) {});
    camera.Stop();
    EXPECT_EQ(t.complete, frames);

    const sockaddr_in broadcast = Addr("255.255.255.255");
    Grabber one(nullptr, &local, &broadcast);
    ASSERT_EQ(one.status, LX_OK);
    sockaddr_in shared{};
    ASSERT_EQ(one.g->GetLocalAddress(&shared), LX_OK);
    const sockaddr_in samePort = Addr("127.0.0.1", ntohs(shared.sin_port));
    Grabber other(nullptr, &samePort, &broadcast);
    EXPECT_EQ(other.status, LX_OK);
}

// A datagram longer than the receive area arrives cut; the cut piece must not be placed as
// if it were the whole packet.
TEST(SocketGrabber, OverlongDatagramIsNotPlaced) {
    gvsptest::InTestCamera cam(false, 8000, 1000);
    LoopbackCamera camera(cam);
    const sockaddr_in local = Addr("127.0.0.1");
    Grabber gr(&camera.Address(), &local);
    const uint32_t off = 0, retention = 50;
    ASSERT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagEnableResend, &off, 4), LX_OK);
    ASSERT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagFrameRetention, &retention, 4), LX_OK);
    GrabberAcquisition acq(gr.g, 2, 8000, 1000 + 36, false);
    sockaddr_in dest{};
    ASSERT_EQ(gr.g->GetLocalAddress(&dest), LX_OK);
    for (const gvsptest::Packet& p : cam.Frame(1)) {
        gvsptest::Packet q = p;
        if (q.header[4] == GVSP_PAYLOAD && q.header[7] == 2)
            q.data.resize(CStreamGrabberSocket::kReceiveAreaBytes + 100, 0xEE);
        camera.Send(dest, q);
    }
    const Tally t = acq.Run(1, 5000);
    EXPECT_EQ(t.incomplete, 1u);
    EXPECT_EQ(t.complete, 0u);
    EXPECT_EQ(gr.socket()->TruncatedDatagrams(), 1u);
}

// Datagrams shorter than the GVSP header, among them the start of a real packet's header,
// arrive in the middle of a frame. They are counted and dropped: the receive area still holds
// the previous datagram's bytes, which must never be read as the rest of a header. Resend is
// off, so a packet they spoiled would show.
TEST(SocketGrabber, DatagramShorterThanTheHeaderIsDropped) {
    for (const bool ei : {false, true}) {
        SCOPED_TRACE(ei ? "64-bit block ids" : "16-bit block ids");
        gvsptest::InTestCamera cam(ei, 8000, 1000);
        LoopbackCamera camera(cam);
        const sockaddr_in local = Addr("127.0.0.1");
        Grabber gr(&camera.Address(), &local);
        const uint32_t off = 0;
        ASSERT_EQ(gr.g->SetProperty(CStreamGrabberSocket::kTagEnableResend, &off, 4), LX_OK);
        const size_t h = ei ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        GrabberAcquisition acq(gr.g, 2, 8000, static_cast<uint16_t>(1000 + 28 + h), ei);
        ASSERT_EQ(acq.Status(), LX_OK);
        sockaddr_in dest{};
        ASSERT_EQ(gr.g->GetLocalAddress(&dest), LX_OK);
        const std::vector<gvsptest::Packet> frame = cam.Frame(1);
        auto cut = [&](size_t n) {
            return gvsptest::Packet{{frame[3].header.begin(), frame[3].header.begin() + n}, {}};
        };
        // 8 bytes are a whole header only without 64-bit block ids.
        const std::vector<size_t> sizes =
            ei ? std::vector<size_t>{0, 8, h - 1} : std::vector<size_t>{0, 1, h - 1};
        for (size_t i = 0; i < frame.size(); ++i) {
            camera.Send(dest, frame[i]);
            if (i == 2)
                for (size_t n : sizes)
                    camera.Send(dest, cut(n));
        }
        const Tally t =
            acq.Run(1, 5000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* payload) {
                EXPECT_EQ(std::vector<uint8_t>(payload, payload + info.payloadBytes),
                          cam.FramePayload(1));
            });
        EXPECT_EQ(t.complete, 1u);
        EXPECT_EQ(gr.socket()->ShortDatagrams(), sizes.size());
        EXPECT_EQ(Property(gr.g, CStreamGrabberSocket::kTagTotalPacketCount), frame.size());
    }
}

// The application frees and allocates the resources again, and at last releases the grabber,
// while the camera keeps sending; another thread changes the packet time-out (and so the
// receive wait) and reads the counters meanwhile. No race, no crash, no hang: the receive
// thread stops at each free, and the frames of each allocation arrive.
TEST(SocketGrabber, FreeAndReleaseWhileTheCameraSends) {
    gvsptest::InTestCamera cam(false, 16000, 1400);
    LoopbackCamera camera(cam);
    const sockaddr_in local = Addr("127.0.0.1");
    Lx::StreamGrabber* g = nullptr;
    ASSERT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera.Address(), &local,
                                        nullptr, &g),
              LX_OK);
    const uint32_t kb = 4096;
    ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &kb, 4), LX_OK);
    const uint16_t packetSize = 1400 + 28 + 8;
    sockaddr_in dest{};
    ASSERT_EQ(g->GetLocalAddress(&dest), LX_OK);
    camera.Start(dest, 1, UINT32_MAX, nullptr);  // until the test ends

    std::jthread tuner([&](std::stop_token stop) {
        for (uint32_t i = 0; !stop.stop_requested(); ++i) {
            const uint32_t timeout = std::array<uint32_t, 5>{0, 1, 40, 300, 5}[i % 5];
            EXPECT_EQ(g->SetProperty(CStreamGrabberSocket::kTagPacketTimeout, &timeout, 4), LX_OK);
            Property(g, CStreamGrabberSocket::kTagTotalPacketCount);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 3; ++round) {
        GrabberAcquisition acq(g, 4, cam.PayloadSize(), packetSize, false);
        ASSERT_EQ(acq.Status(), LX_OK);
        const Tally t =
            acq.Run(16, 20000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* payload) {
                if (info.status != LX_OK) return;
                EXPECT_EQ(std::vector<uint8_t>(payload, payload + info.payloadBytes),
                          cam.FramePayload(info.blockId))
                    << "block " << info.blockId;
            });
        EXPECT_EQ(t.Total(), 16u) << "round " << round;
    }  // each acquisition frees the resources mid-stream

    ASSERT_EQ(g->AllocateResources(4, cam.PayloadSize(), packetSize, 0, false), LX_OK);
    auto event = std::make_shared<rg::ManualResetEvent>();
    ASSERT_EQ(g->RegisterEvent(event), LX_OK);
    std::vector<std::vector<uint8_t>> mem(4, std::vector<uint8_t>(cam.PayloadSize()));
    std::vector<Lx::StreamGrabber::AttachedBuffer*> handles(4);
    for (size_t i = 0; i < mem.size(); ++i) {
        ASSERT_EQ(
            g->AttachBuffer(nullptr, 0, mem[i].data(), mem[i].size(), nullptr, 0, i, &handles[i]),
            LX_OK);
        ASSERT_EQ(handles[i]->Queue(), LX_OK);
    }
    EXPECT_TRUE(event->Wait(20000)) << "no frame after the last allocation";
    tuner.request_stop();
    tuner.join();
    // Buffers queued, the receive thread placing packets: the handles keep the grabber until
    // each is detached.
    EXPECT_EQ(g->Release(), LX_OK);
    for (auto* h : handles)
        EXPECT_EQ(h->Detach(), LX_OK);
}

// The receive thread's view of a paced camera: packets `gapNs` apart, taken in spans of
// `perSpan` packets, each ending with the queue found empty.
struct PacedWire {
    LxImp::PacketPace& pace;
    uint64_t now = 1000000000;
    void Spans(int count, uint32_t perSpan, uint64_t gapNs, bool inFrame = true) {
        for (int i = 0; i < count; ++i) {
            now += perSpan * gapNs;
            pace.Took(perSpan);
            pace.Drained(now, inFrame);
        }
    }
};

TEST(PacketPace, LearnsTheWireNotTheGapsBetweenFramesNorAWaitThatTimedOut) {
    LxImp::PacketPace pace;
    PacedWire wire{pace};
    wire.Spans(1, 0, 0);  // the first empty queue of a frame opens a span
    EXPECT_EQ(pace.PerPacketNs(), 0u);
    wire.Spans(10, 27, 74000);
    EXPECT_EQ(pace.PerPacketNs(), 74000u);
    // The frame's last packets, then 5 ms until the next frame's first.
    wire.Spans(1, 3, 74000, false);
    wire.now += 5000000;
    wire.Spans(1, 1, 74000);
    wire.Spans(1, 27, 74000);
    EXPECT_EQ(pace.PerPacketNs(), 74000u);
    // A wait that ended without data (a stalled camera) says nothing about the wire either.
    pace.Interrupted();
    wire.now += 40000000;
    wire.Spans(1, 1, 74000);
    wire.Spans(1, 27, 74000);
    EXPECT_EQ(pace.PerPacketNs(), 74000u);
}

TEST(PacketPace, APaceLearntDuringABurstIsUnlearntFromSpansOfFewPackets) {
    LxImp::PacketPace pace;
    PacedWire wire{pace};
    wire.Spans(1, 0, 0);
    wire.Spans(10, 27, 74000);
    // A camera catching up sends 50 packets 9 us apart: followed at once, so no pause runs late.
    wire.Spans(1, 50, 9000);
    EXPECT_EQ(pace.PerPacketNs(), 9000u);
    // At that pace the thread no longer pauses and wakes for every burst of 5 packets; within
    // two frames' packets (about 280) it must know the wire's pace again.
    wire.Spans(56, 5, 74000);
    EXPECT_GT(pace.PerPacketNs(), 60000u);
    EXPECT_LE(pace.PerPacketNs(), 74000u);
}

TEST(ReceivePause, LastsUntilTheFramesLastStretchYetNeverPastWhatTheStreamHasDue) {
    constexpr uint64_t kNoneDue = UINT64_MAX, kCap = 2000000;
    struct Case {
        const char* what;
        uint32_t toCome;
        uint64_t perPacketNs, capNs, dueNs, pauseNs;
    } cases[] = {
        {"mid-frame: all but the last 0.5 ms, within the cap", 20, 74000, kCap, kNoneDue, 906000},
        {"a long way to go: the cap", 120, 74000, kCap, kNoneDue, kCap},
        {"a resend request due in 1 ms ends the pause then", 120, 74000, kCap, 1000000, 1000000},
        {"a request due at once: no pause", 120, 74000, kCap, 0, 0},
        {"within the last stretch: half of what is due", 30, 12000, kCap, kNoneDue, 174000},
        {"a pause over fewer than 8 packets is not worth its timer", 5, 74000, kCap, kNoneDue, 0},
        {"too little left to pause for", 2, 74000, kCap, kNoneDue, 0},
        {"the last packet: waited for", 1, 74000, kCap, kNoneDue, 0},
        {"pace unknown yet", 120, 0, kCap, kNoneDue, 0},
        {"pausing switched off", 120, 74000, 0, kNoneDue, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LxImp::ReceivePauseNs(c.toCome, c.perPacketNs, c.capNs, c.dueNs), c.pauseNs)
            << c.what;
}

}  // namespace
