// vedevov's calls outside the packet path: settings, resources, buffer states, restart, and
// the packet path racing the application's threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GvspTestCamera.h"

using namespace gvsptest;

namespace {

struct StreamPtr {
    GvspStream* s = nullptr;
    explicit StreamPtr(ResendRequestCallback cb = nullptr) {
        EXPECT_EQ(GvspStreamCreate(nullptr, cb, &s), GVSP_OK);
    }
    ~StreamPtr() {
        EXPECT_EQ(GvspStreamFreeResources(s), GVSP_OK);
        GvspStreamDestroy(s);
    }
};

uint32_t NoResend(uint64_t, int32_t, uint32_t, uint32_t, void*) {
    return 0;
}

TEST(VedevovStream, ResendNeedsACallback) {
    StreamPtr without, with(&NoResend);
    uint32_t v = 9;
    ASSERT_EQ(GvspStreamGetEnableResend(without.s, &v), GVSP_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(GvspStreamSetEnableResend(without.s, 1), GVSP_E_RESOURCES);
    EXPECT_EQ(GvspStreamGetEnableResend(without.s, &v), GVSP_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(GvspStreamGetEnableResend(with.s, &v), GVSP_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(GvspStreamGetPacketTimeout(with.s, &v), GVSP_OK);
    EXPECT_EQ(v, 40u);
    EXPECT_EQ(GvspStreamGetFrameRetention(with.s, &v), GVSP_OK);
    EXPECT_EQ(v, 200u);
    EXPECT_EQ(GvspStreamCreate(nullptr, nullptr, nullptr), GVSP_E_INVALID_PARAMETER);
}

TEST(VedevovStream, PacketSizeMustLeavePayloadBytes) {
    struct Row {
        uint16_t packetSize;
        int32_t ei;
        uint32_t status;
        uint32_t perPacket;
    };
    // 36 (48 with 64-bit ids) leaves no payload byte: every offset would divide by zero.
    const Row rows[] = {{35, 0, GVSP_E_INVALID_PARAMETER, 0},
                        {36, 0, GVSP_E_INVALID_PARAMETER, 0},
                        {37, 0, GVSP_OK, 1},
                        {47, 1, GVSP_E_INVALID_PARAMETER, 0},
                        {48, 1, GVSP_E_INVALID_PARAMETER, 0},
                        {49, 1, GVSP_OK, 1},
                        {1500, 0, GVSP_OK, 1464},
                        {1500, 1, GVSP_OK, 1452}};
    for (const Row& r : rows) {
        StreamPtr st;
        EXPECT_EQ(GvspStreamAllocResources(st.s, 1, 4096, r.packetSize, r.ei), r.status)
            << r.packetSize;
        if (r.status != GVSP_OK) continue;
        std::vector<uint8_t> payload(4096);
        uint32_t index = 0;
        ASSERT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 0, payload.data(), payload.size(), nullptr,
                                         0, 0, &index),
                  GVSP_OK);
        ASSERT_EQ(GvspStreamQueue(st.s, index), GVSP_OK);
        void* p = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(GvspStreamGetReceivePointer(st.s, &p, &len), GVSP_OK);
        EXPECT_EQ(GvspStreamReleaseReceivePointer(st.s), GVSP_OK);
        EXPECT_EQ(len, r.perPacket) << r.packetSize;
    }
}

TEST(VedevovStream, ResourcesAndBufferStates) {
    StreamPtr st(&NoResend);
    EXPECT_EQ(GvspStreamAllocResources(st.s, 2, 1000, 1500, 0), GVSP_OK);
    EXPECT_EQ(GvspStreamAllocResources(st.s, 2, 1000, 1500, 0), GVSP_E_RESOURCES);
    std::vector<uint8_t> big(1001), a(1000), b(1000), c(1000);
    uint32_t ia = 7, ib = 0, ic = 7;
    EXPECT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 0, big.data(), big.size(), nullptr, 0, 0, &ic),
              GVSP_E_INVALID_PARAMETER);
    EXPECT_EQ(ic, 0u);
    // Memory that claims bytes but is not there would be written through null.
    EXPECT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 64, a.data(), a.size(), nullptr, 0, 0, &ic),
              GVSP_E_INVALID_PARAMETER);
    ASSERT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 0, a.data(), a.size(), nullptr, 0, 11, &ia),
              GVSP_OK);
    ASSERT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 0, b.data(), b.size(), nullptr, 0, 22, &ib),
              GVSP_OK);
    EXPECT_EQ(ia, 1u) << "the highest index is handed out first";
    EXPECT_EQ(GvspStreamAttachBuffer(st.s, nullptr, 0, c.data(), c.size(), nullptr, 0, 33, &ic),
              GVSP_E_RESOURCES);
    EXPECT_EQ(GvspStreamQueue(st.s, 5), GVSP_E_INVALID_PARAMETER);
    ASSERT_EQ(GvspStreamQueue(st.s, ia), GVSP_OK);
    EXPECT_EQ(GvspStreamQueue(st.s, ia), GVSP_I_NO_DATA);
    EXPECT_EQ(GvspStreamDetachBuffer(st.s, ia), GVSP_I_NO_DATA);
    EXPECT_EQ(GvspStreamGetBuffer(st.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              GVSP_I_NO_DATA);

    auto ev = std::make_shared<rg::ManualResetEvent>();
    EXPECT_EQ(GvspStreamRegisterEvent(st.s, ev), GVSP_OK);
    EXPECT_EQ(GvspStreamFlush(st.s), GVSP_OK);
    EXPECT_TRUE(ev->IsSet());
    EXPECT_EQ(GvspStreamQueue(st.s, ia), GVSP_I_NO_DATA) << "delivered must be taken first";
    uintptr_t ctx = 0;
    uint32_t status = 0;
    ASSERT_EQ(GvspStreamGetBuffer(st.s, &ctx, nullptr, nullptr, nullptr, nullptr, &status),
              GVSP_OK);
    EXPECT_EQ(ctx, 11u);
    EXPECT_EQ(status, GVSP_E_BUFFER_FLUSHED);
    EXPECT_FALSE(ev->IsSet());
    EXPECT_EQ(GvspStreamDetachBuffer(st.s, ia), GVSP_OK);
    uint32_t v = 0;
    EXPECT_EQ(GvspStreamGetCounterBufferTotal(st.s, &v), GVSP_OK);
    EXPECT_EQ(v, 1u);

    // Freeing forgets the event; a late set event is reset, and allocation works again.
    EXPECT_EQ(GvspStreamQueue(st.s, ib), GVSP_OK);
    EXPECT_EQ(GvspStreamFlush(st.s), GVSP_OK);
    EXPECT_TRUE(ev->IsSet());
    EXPECT_EQ(GvspStreamFreeResources(st.s), GVSP_OK);
    EXPECT_FALSE(ev->IsSet());
    EXPECT_EQ(GvspStreamQueue(st.s, ib), GVSP_E_INVALID_PARAMETER);
    EXPECT_EQ(GvspStreamAllocResources(st.s, 2, 1000, 1500, 0), GVSP_OK);
}

// A restart of acquisition starts the camera's block ids again at 1; the old window must not
// take them for duplicates (no resend would ever be asked), nor the old deliveries for stale.
TEST(VedevovStream, RestartClearsTheLossWindow) {
    InTestCamera cam(false, 60, 16);
    Receiver rx(cam, 3);
    // A gap is asked for as soon as it is seen.
    EXPECT_EQ(GvspStreamSetResendHoldoff(rx.stream(), 0), GVSP_OK);
    size_t taken = 0;
    for (uint64_t b = 1; b <= 5; ++b) {
        for (const Packet& p : cam.Frame(b))
            rx.Send(p);
        taken += rx.Take().size();
    }
    EXPECT_EQ(taken, 5u);
    EXPECT_EQ(GvspStreamFreeResources(rx.stream()), GVSP_OK);
    ASSERT_EQ(GvspStreamAllocResources(rx.stream(), 3, 60, rx.packetSize(), 0), GVSP_OK);
    for (int i = 0; i < 3; ++i)
        rx.AttachAndQueue();
    rx.Send(cam.PacketOf(1, 0));
    rx.Send(cam.PacketOf(1, 1));
    rx.Send(cam.PacketOf(1, 3));
    ASSERT_EQ(rx.requests.size(), 1u);
    EXPECT_EQ(rx.requests[0], (ResendRequest{1, 2, 2}));
    rx.AnswerResends();
    rx.Send(cam.PacketOf(1, 4));
    rx.Send(cam.PacketOf(1, 5));
    auto out = rx.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, GVSP_OK);
    EXPECT_EQ(out[0].payload, cam.FramePayload(1));
}

// What the receive loop plans its waits by: packets of the frame still to come (from the last
// trailer once one came, since a buffer may be larger than the frame) and the time until the
// stream has something due without a packet.
TEST(VedevovStream, PacketsToComeAndTimeToNextDue) {
    InTestCamera cam(false, 60, 16);           // payload packets 1-4, trailer 5
    const InTestCamera large(false, 160, 16);  // the same bytes, in buffers for 10 packets
    Receiver rx(large, 3);
    auto toCome = [&] {
        uint32_t n = 99;
        EXPECT_EQ(GvspStreamGetPacketsToCome(rx.stream(), &n), GVSP_OK);
        return n;
    };
    auto dueIn = [&] {
        uint32_t ms = 0;
        EXPECT_EQ(GvspStreamGetTimeToNextDue(rx.stream(), &ms), GVSP_OK);
        return ms;
    };
    EXPECT_EQ(toCome(), 0u) << "nothing received";
    EXPECT_EQ(dueIn(), UINT32_MAX);
    rx.Send(cam.PacketOf(1, 0));
    rx.Send(cam.PacketOf(1, 1));
    EXPECT_EQ(toCome(), 10u) << "packets 2-10 and the trailer, as far as the buffer tells";
    EXPECT_EQ(dueIn(), 41u) << "the packet time-out";
    rx.Send(cam.PacketOf(1, 3));  // packet 2 missing: looked at after the hold-off
    EXPECT_EQ(dueIn(), 2u);
    rx.Advance(2);
    EXPECT_EQ(dueIn(), 0u);
    EXPECT_EQ(GvspStreamHandlePacketTimeout(rx.stream()), GVSP_OK);
    // The camera went quiet inside the block: packet 2 may still come out of order, until the
    // packet time-out.
    EXPECT_TRUE(rx.requests.empty());
    EXPECT_EQ(dueIn(), 39u);
    rx.Advance(39);
    EXPECT_EQ(GvspStreamHandlePacketTimeout(rx.stream()), GVSP_OK);
    ASSERT_EQ(rx.requests.size(), 2u);  // the gap, then the rest of the stalled block
    EXPECT_EQ(rx.requests[0], (ResendRequest{1, 2, 2}));
    EXPECT_EQ(rx.requests[1], (ResendRequest{1, 4, 0xFFFFFFFFu}));
    rx.AnswerResends(true);  // packet 2; the rest of the block follows as the camera sends it
    rx.Send(cam.PacketOf(1, 4));
    rx.Send(cam.PacketOf(1, 5));
    EXPECT_EQ(rx.Take().size(), 1u);
    EXPECT_EQ(toCome(), 0u) << "between frames";
    rx.Send(cam.PacketOf(2, 0));
    rx.Send(cam.PacketOf(2, 1));
    EXPECT_EQ(toCome(), 4u) << "packets 2-4 and the trailer, as the last frame had";
}

// The receive thread places packets while the application queues, takes, flushes and asks
// for deliveries from its own thread. Under ThreadSanitizer this shows any unguarded write;
// everywhere it shows that no buffer leaves complete with a wrong byte.
TEST(VedevovStream, PacketPathAgainstApplicationThreads) {
    InTestCamera cam(false, 4000, 200);
    Receiver rx(cam, 6);
    // Real time for this one.
    EXPECT_EQ(GvspStreamSetTickSource(rx.stream(), nullptr, nullptr), GVSP_OK);
    std::atomic<bool> done{false};
    std::thread receive([&] {
        for (uint64_t b = 1; b <= 400; ++b)
            for (const Packet& p : cam.Frame(b))
                rx.Send(p);
        done = true;
    });
    uint32_t complete = 0, flushed = 0, incomplete = 0;
    int rounds = 0;
    while (!done || rounds < 3) {
        if (done) ++rounds;
        EXPECT_EQ(GvspStreamDeliverAllBuffers(rx.stream()), GVSP_OK);
        if (rounds == 0 && (complete % 50) == 49) {
            EXPECT_EQ(GvspStreamFlush(rx.stream()), GVSP_OK);
        }
        uint32_t v;
        EXPECT_EQ(GvspStreamGetCounterPacketsTotal(rx.stream(), &v), GVSP_OK);
        // Every buffer is queued or delivered here: queueing it again is refused, whatever
        // state the receive thread is moving it to.
        for (uint32_t index = 0; index < 6; ++index)
            EXPECT_EQ(GvspStreamQueue(rx.stream(), index), GVSP_I_NO_DATA);
        for (const Delivered& d : rx.Take()) {
            if (d.status == GVSP_OK) {
                ++complete;
                ASSERT_EQ(d.payload, cam.FramePayload(d.block)) << d.block;
            } else if (d.status == GVSP_E_BUFFER_FLUSHED) {
                ++flushed;
            } else {
                ++incomplete;
            }
        }
        std::this_thread::yield();
    }
    receive.join();
    EXPECT_GT(complete, 0u);
}

}  // namespace
