// Seeded property: whatever a lossy, reordering, duplicating channel does to the stream, and
// to the resent packets as much as to the first ones, with resend every frame arrives
// complete, byte-exact and in order; packet by packet, and in receive batches where every
// packet that comes out of the expected order was first received into the place of another.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GvspTestCamera.h"

using namespace gvsptest;

namespace {

struct Channel {
    std::mt19937_64 rng;
    double loss, duplicate;
    int reorderSpan;
    std::vector<Packet> inFlight;

    void Push(const Packet& p, bool mayLose) {
        std::uniform_real_distribution<double> u(0, 1);
        if (mayLose && u(rng) < loss) return;
        inFlight.push_back(p);
        if (u(rng) < duplicate) inFlight.push_back(p);
    }
    // Hands out the packets, each one moved back by up to reorderSpan places.
    std::vector<Packet> Drain() {
        std::uniform_int_distribution<int> d(0, reorderSpan);
        for (size_t i = 0; i + 1 < inFlight.size(); ++i) {
            const size_t j = std::min(inFlight.size() - 1, i + d(rng));
            std::swap(inFlight[i], inFlight[j]);
        }
        return std::exchange(inFlight, {});
    }
};

class VedevovProperty : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(VedevovProperty, EveryFrameCompleteByteExactInOrder) {
    const auto [seed, batch] = GetParam();
    const bool ei = seed % 2 == 1;
    // Start near the 16-bit wrap on some seeds so that block 0 is skipped on the way.
    const uint64_t firstBlock = seed % 3 == 0 ? 65500 : 1;
    const uint32_t frames = 150;
    InTestCamera cam(ei, 3000 + seed * 17, 128);
    Receiver rx(cam, 16);
    rx.SetBatch(batch);
    // A frame every 2 ms: a gap is asked for at the frame after it was seen (hold-off 1 ms),
    // and again every 4 ms while it stays open. With 8 % loss on every transmission, 8
    // requests per packet leave a packet lost for good once in 10^8.
    EXPECT_EQ(GvspStreamSetResendHoldoff(rx.stream(), 1), GVSP_OK);
    EXPECT_EQ(GvspStreamSetPacketTimeout(rx.stream(), 4), GVSP_OK);
    EXPECT_EQ(GvspStreamSetResendLimit(rx.stream(), 8), GVSP_OK);
    Channel ch{std::mt19937_64(seed), 0.08, 0.05, 4, {}};

    auto blockOf = [&](uint32_t i) {
        uint64_t b = firstBlock + i;
        if (!ei) {
            b = (firstBlock - 1 + i) % 65535 + 1;  // 1..65535, never 0
        }
        return b;
    };
    std::vector<uint64_t> got;
    auto take = [&] {
        for (const Delivered& d : rx.Take()) {
            ASSERT_EQ(d.status, GVSP_OK) << "block " << d.block << " seed " << seed;
            ASSERT_EQ(d.payload, cam.FramePayload(d.block)) << "block " << d.block;
            ASSERT_EQ(d.leader, cam.LeaderData(d.block));
            got.push_back(d.block);
        }
    };
    size_t sent = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        for (const Packet& p : cam.Frame(blockOf(i)))
            ch.Push(p, sent++ >= 8);
        for (const Packet& p : ch.Drain())
            rx.Send(p);
        rx.ReceiveGathered();
        // Answers come back a frame later, through the same loss, reordering and duplication.
        for (const ResendRequest& r : std::exchange(rx.pending_, {}))
            for (const Packet& p : cam.Resend(r.block, r.first, r.last))
                ch.Push(p, true);
        take();
        rx.Advance(2);
    }
    // The stream ends: what is still missing at the tail is asked for by the packet time-out.
    for (int round = 0; round < 20 && got.size() < frames; ++round) {
        for (const Packet& p : ch.Drain())
            rx.Send(p);
        rx.ReceiveGathered();
        rx.Advance(5);
        EXPECT_EQ(GvspStreamHandlePacketTimeout(rx.stream()), GVSP_OK);
        for (const ResendRequest& r : std::exchange(rx.pending_, {}))
            for (const Packet& p : cam.Resend(r.block, r.first, r.last))
                ch.Push(p, true);
        take();
    }
    ASSERT_EQ(got.size(), frames) << "seed " << seed;
    for (uint32_t i = 0; i < frames; ++i)
        EXPECT_EQ(got[i], blockOf(i)) << "frame " << i;
    EXPECT_GT(rx.Counter(GvspStreamGetCounterResendRequests), 0u);
    EXPECT_EQ(rx.Counter(GvspStreamGetCounterBufferFailed), 0u);
    EXPECT_EQ(rx.Counter(GvspStreamGetCounterBufferTotal), frames);
}

// Batch 0: packet by packet.
INSTANTIATE_TEST_SUITE_P(Seeds, VedevovProperty,
                         ::testing::Combine(::testing::Range(1, 25),
                                            ::testing::Values(0u, 7u, 64u)));

// The simulated camera's reorder knob: each frame's packets, leader to trailer, shuffled
// within consecutive windows of `window` ids, sent in bursts of 42 packets with a pause of
// 3 ms (longer than the hold-off) after each, so that windows span pauses. The receiver
// takes what came after each pause and, as the socket grabber does when nothing comes,
// hands the stream its time-out whenever something is due. Packets shuffled within such a
// window are never asked for; a packet the wire lost among them is asked for once, and
// every frame arrives complete.
struct ShuffleCase {
    uint32_t window;
    uint32_t batch;  // 0: packet by packet
    bool lose;       // the wire loses a few payload packets
};

void PrintTo(const ShuffleCase& c, std::ostream* os) {
    *os << "window " << c.window << ", batch " << c.batch << (c.lose ? ", lossy" : "");
}

class VedevovShuffle : public ::testing::TestWithParam<ShuffleCase> {};

TEST_P(VedevovShuffle, OnlyLostPacketsAreAskedFor) {
    const ShuffleCase c = GetParam();
    // 319 payload packets make the trailer the only id of its window, so it is the frame's
    // last packet: a gap left once a frame has ended is told from a late packet by time alone.
    InTestCamera cam(false, 319 * 64, 64);
    const uint32_t ids = cam.PayloadPackets() + 2;
    Receiver rx(cam, 16);
    rx.SetBatch(c.batch);
    EXPECT_EQ(GvspStreamSetResendHoldoff(rx.stream(), kGvspResendHoldoffDefaultMs), GVSP_OK);
    std::mt19937 rng(c.window * 7 + c.batch);
    std::vector<std::pair<uint64_t, uint32_t>> lost, asked;
    uint32_t complete = 0;
    auto pause = [&](uint32_t ms) {
        rx.ReceiveGathered();
        for (uint32_t k = 0; k < ms; ++k) {
            rx.Advance(1);
            uint32_t due = 0;
            EXPECT_EQ(GvspStreamGetTimeToNextDue(rx.stream(), &due), GVSP_OK);
            if (due == 0) {
                EXPECT_EQ(GvspStreamHandlePacketTimeout(rx.stream()), GVSP_OK);
            }
            rx.AnswerResends();
            rx.ReceiveGathered();
            for (const Delivered& d : rx.Take()) {
                EXPECT_EQ(d.status, GVSP_OK) << "block " << d.block;
                complete += d.status == GVSP_OK;
            }
        }
    };
    const uint32_t frames = 20;
    for (uint64_t block = 1; block <= frames; ++block) {
        std::vector<uint32_t> order;
        for (uint32_t first = 0; first < ids; first += c.window) {
            std::vector<uint32_t> w;
            for (uint32_t id = first; id < std::min(ids, first + c.window); ++id)
                w.push_back(id);
            for (size_t i = w.size(); i > 1; --i)
                std::swap(w[i - 1], w[std::uniform_int_distribution<size_t>(0, i - 1)(rng)]);
            order.insert(order.end(), w.begin(), w.end());
        }
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t id = order[i];
            if (c.lose && id >= 1 && id < ids - 1 && (block * 7 + id) % 97 == 0)
                lost.emplace_back(block, id);
            else
                rx.Send(cam.PacketOf(block, id));
            if (i % 42 == 41) pause(3);
        }
        pause(20);  // to the next frame
    }
    for (const ResendRequest& r : rx.requests) {
        ASSERT_NE(r.last, 0xFFFFFFFFu) << "block " << r.block << " asked for from " << r.first;
        for (uint32_t id = r.first; id <= r.last; ++id)
            asked.emplace_back(r.block, id);
    }
    std::sort(lost.begin(), lost.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, lost);
    EXPECT_EQ(complete, frames);
}

INSTANTIATE_TEST_SUITE_P(Windows, VedevovShuffle,
                         ::testing::Values(ShuffleCase{4, 0, false}, ShuffleCase{32, 0, false},
                                           ShuffleCase{64, 0, false}, ShuffleCase{64, 64, false},
                                           ShuffleCase{4, 64, true}, ShuffleCase{64, 0, true},
                                           ShuffleCase{64, 64, true}),
                         [](const auto& info) {
                             return "window" + std::to_string(info.param.window) +
                                    (info.param.batch ? "_batched" : "") +
                                    (info.param.lose ? "_lossy" : "");
                         });

}  // namespace
