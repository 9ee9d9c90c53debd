#include "ManualResetEvent.h"

#include <gtest/gtest.h>

#include <thread>

using rg::ManualResetEvent;

TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
    ManualResetEvent e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(5));
    e.Set();
    e.Set();  // a second Set must not need a second Reset
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    e.Reset();  // resetting a clear event is harmless
    EXPECT_FALSE(e.IsSet());
}

TEST(ManualResetEvent, WaitAnyPrefersTheLowestIndexSoKillWins) {
    ManualResetEvent kill, data;
    EXPECT_EQ(ManualResetEvent::WaitAny({&kill, &data}, 1), ManualResetEvent::kTimedOut);
    data.Set();
    EXPECT_EQ(ManualResetEvent::WaitAny({&kill, &data}, 0), 1);
    kill.Set();
    EXPECT_EQ(ManualResetEvent::WaitAny({&kill, &data}, 0), 0);
}

TEST(ManualResetEvent, WakesAWaiterOnAnotherThread) {
    ManualResetEvent e;
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(ManualResetEvent::kInfinite));
    t.join();
}
