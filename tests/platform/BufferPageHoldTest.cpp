// Freed buffer memory is kept for a reopen of the same size and given back at its time: exact
// sizes only, the most recently freed first; the timer gives everything back within the hold
// and ends; ReleaseAll gives back at once and the hold works again after it; the hold time
// reads from its variable within its bounds; a child forked while the timer waits has an empty
// hold of its own and ends when it exits.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "HoldVariable.h"
#include "platform/BufferPageHold.h"
#include "platform/ReceiveMemory.h"

namespace {

using rg::BufferPageHold;

void* Map(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

using rgtest::HoldVariable;

// Waits until the hold is empty, up to a minute: long enough for any busy machine.
bool EmptiesWithinAMinute(BufferPageHold& hold) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (hold.HeldBytes() != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(BufferPageHold, HoldTimeReadsFromItsVariableWithinBounds) {
    const struct {
        const char* value;
        uint32_t ms;
    } cases[] = {
        {nullptr, BufferPageHold::kHoldDefaultMs},
        {"", BufferPageHold::kHoldDefaultMs},
        {"0", 0},
        {"250", 250},
        {"99999", BufferPageHold::kHoldMaxMs},
        {"-5", BufferPageHold::kHoldDefaultMs},
        {"12ms", BufferPageHold::kHoldDefaultMs},
    };
    for (const auto& c : cases) {
        const HoldVariable v(c.value);
        EXPECT_EQ(BufferPageHold::HoldMs(), c.ms) << (c.value ? c.value : "(unset)");
    }
    // What is held leaves the process within 5 s of a close whatever is set.
    EXPECT_LT(BufferPageHold::kHoldMaxMs, 5000u);
}

TEST(BufferPageHold, GivesBackOnlyTheSameSizeMostRecentFirst) {
    const HoldVariable v("60000");  // capped at the maximum: nothing expires during the test
    BufferPageHold hold;
    void* a = Map(8192);
    void* b = Map(8192);
    void* c = Map(4096);
    ASSERT_TRUE(a && b && c);
    hold.Keep(a, 8192);
    hold.Keep(c, 4096);
    hold.Keep(b, 8192);
    EXPECT_EQ(hold.HeldBytes(), 8192u * 2 + 4096);
    EXPECT_EQ(hold.Take(12288), nullptr);
    EXPECT_EQ(hold.Take(8192), b);
    EXPECT_EQ(hold.Take(8192), a);
    EXPECT_EQ(hold.Take(8192), nullptr);
    EXPECT_EQ(hold.HeldBytes(), 4096u);
    ::munmap(a, 8192);
    ::munmap(b, 8192);
    hold.ReleaseAll();
    EXPECT_EQ(hold.HeldBytes(), 0u);
    EXPECT_EQ(hold.Take(4096), nullptr);
}

TEST(BufferPageHold, GivesBackAtItsTimeAtOnceOnReleaseAndAgainAfter) {
    BufferPageHold hold;
    {
        // A hold of 0 keeps nothing.
        const HoldVariable v("0");
        hold.Keep(Map(4096), 4096);
        EXPECT_EQ(hold.HeldBytes(), 0u);
    }
    {
        const HoldVariable v("20");
        hold.Keep(Map(4096), 4096);
        EXPECT_TRUE(EmptiesWithinAMinute(hold));
        // The timer ended with the hold empty; a later free starts it again.
        hold.Keep(Map(8192), 8192);
        EXPECT_TRUE(EmptiesWithinAMinute(hold));
    }
    for (int round = 0; round < 2; ++round) {
        const HoldVariable v("60000");
        hold.Keep(Map(4096), 4096);
        EXPECT_EQ(hold.HeldBytes(), 4096u);
        hold.ReleaseAll();
        EXPECT_EQ(hold.HeldBytes(), 0u) << round;
    }
    {
        // After a release the timer works as before.
        const HoldVariable v("20");
        hold.Keep(Map(4096), 4096);
        EXPECT_TRUE(EmptiesWithinAMinute(hold));
    }
}

// Buffer memory of the producer goes through the hold: freed and taken again at the same size,
// it is the same memory and no fresh mapping is made.
TEST(BufferPageHold, BufferPagesFreedAreTakenBackBySameSize) {
    const HoldVariable v("60000");
    constexpr std::size_t kSize = 3 * 4096 + 100;
    bool fresh = false;
    void* first = rg::AllocateBufferPages(kSize, &fresh);
    EXPECT_TRUE(fresh);
    rg::FreeBufferPages(first, kSize);
    const unsigned long long mappings = rg::FreshBufferMappings();
    void* again = rg::AllocateBufferPages(kSize, &fresh);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(again, first);
    EXPECT_EQ(rg::FreshBufferMappings(), mappings);
    void* other = rg::AllocateBufferPages(kSize + 4096, &fresh);
    EXPECT_TRUE(fresh);
    rg::FreeBufferPages(other, kSize + 4096);
    rg::FreeBufferPages(again, kSize);
    BufferPageHold::Instance().ReleaseAll();
    EXPECT_EQ(BufferPageHold::Instance().HeldBytes(), 0u);
}

// A child forked while the one hold keeps memory and its timer waits: the child's hold is
// empty (the parent's memory is the parent's to give back), works on its own, and the child
// ends when it exits; the parent's hold is as before the fork.
TEST(BufferPageHold, ForkedChildHasAnEmptyHoldAndEnds) {
    const HoldVariable v("60000");
    BufferPageHold& hold = BufferPageHold::Instance();
    hold.ReleaseAll();
    void* kept = Map(8192);
    ASSERT_NE(kept, nullptr);
    hold.Keep(kept, 8192);
    const rgtest::ChildEnd end = rgtest::RunForkedChild(
        [&] {
            bool ok = hold.HeldBytes() == 0 && hold.Take(8192) == nullptr;
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer supports no new thread in a child
            void* own = Map(4096);
            hold.Keep(own, 4096);
            ok = ok && hold.HeldBytes() == 4096 && hold.Take(4096) == own;
            hold.Keep(own, 4096);
#endif
            return ok;
        },
        std::chrono::milliseconds(2000));
    EXPECT_TRUE(end.stepsDone) << end.Describe();
    EXPECT_TRUE(end.ExitedZero()) << end.Describe();
    EXPECT_EQ(hold.HeldBytes(), 8192u);
    EXPECT_EQ(hold.Take(8192), kept);
    ::munmap(kept, 8192);
}

}  // namespace
