// Lost-frame counting from frame ids: the 16-bit wrap of GigE Vision block ids, and 64-bit ids
// that never wrap.
#include <gtest/gtest.h>

#include <vector>

#include "FrameGapCounter.h"
#include "GrabStatistics.h"

// A fresh counter takes each sequence. Block id 0 is skipped at the 16-bit wrap, so 65534 to 2
// misses 65535 and 1, which makes 2; a 64-bit id that falls back, 70000 to 1, counts as a restart
// with nothing missed.
TEST(FrameIdDistance, MissedFramesOfIdSequences) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ids;
        uint64_t missed;
    } cases[] = {
        {"16-bit wrap", {65534, 65535, 1, 2}, 0}, {"gap", {10, 13}, 2},
        {"gap across the wrap", {65534, 2}, 2},   {"64-bit ids restart", {70000, 1}, 0},
        {"64-bit gap", {70000, 70004}, 3},        {"64-bit after a restart", {70000, 1, 2, 5}, 2},
    };
    for (const auto& c : cases) {
        grabprobe::FrameGapCounter counter;
        uint64_t missed = 0;
        for (uint64_t id : c.ids)
            missed += counter.Add(id);
        EXPECT_EQ(missed, c.missed) << c.name;
    }
    // With id 0 left out, a full turn has 65535 ids, hence 0xFFFF and not 0x10000.
    EXPECT_EQ(grabprobe::FrameIdDistance(5, 5, true), 0xFFFFu)
        << "an equal 16-bit id is a full turn";
    EXPECT_EQ(grabprobe::FrameIdDistance(1, 70000, false), 1u);
}

TEST(FrameIdDistance, DurationSplitsIntoHoursMinutesSeconds) {
    // 3723.5 s is 3600 + 120 + 3; the half second is dropped.
    const auto t = grabprobe::SplitDuration(3723'500'000'000LL);
    EXPECT_EQ(t.m_hours, 1);
    EXPECT_EQ(t.m_minutes, 2);
    EXPECT_EQ(t.m_seconds, 3);
}
