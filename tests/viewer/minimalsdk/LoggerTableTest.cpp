// The logger table under load: many threads register and write at once, and the table and
// its name pool refuse new names once full instead of overrunning.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "minimalsdk/Loggers.h"
#include "minimalsdk/Runtime.h"

namespace {

TEST(LoggerTableTest, ConcurrentUseThenCapacity) {
    Lumen::LumenInitialize();
    constexpr int kThreads = 4;
    std::vector<std::vector<int>> seen(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &seen] {
                for (int i = 0; i < 50; ++i) {
                    const int index = Lumen::loggerIndex(("shared." + std::to_string(i)).c_str());
                    seen[static_cast<std::size_t>(t)].push_back(index);
                    EXPECT_TRUE(Lumen::logMessage(index, 16, "thread %d entry %d", t, i));
                    Lumen::LumenInitialize();
                    Lumen::LumenTerminate(false);
                }
            });
        }
        for (auto& th : threads)
            th.join();
    }
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[0], seen[static_cast<std::size_t>(t)]);
    EXPECT_EQ(std::set<int>(seen[0].begin(), seen[0].end()).size(), 50u);
    EXPECT_EQ(Lumen::lumenInitCount(), 1);

    // 50 names are in; long names exhaust the pool before the table is full.
    const std::string longName(300, 'n');
    int registered = 50;
    for (;; ++registered) {
        const std::string name = longName + std::to_string(registered);
        if (Lumen::loggerIndex(name.c_str()) < 0) break;
        ASSERT_LT(registered, Lumen::kMaxLoggers);
    }
    EXPECT_LT(registered, Lumen::kMaxLoggers) << "the pool ran out first";
    EXPECT_GE(Lumen::loggerIndex("shared.1"), 0) << "known names are still found";
    // Short names fill the table up to its size, then nothing more.
    int total = registered;
    for (int i = 0; Lumen::loggerIndex(("s" + std::to_string(i)).c_str()) >= 0; ++i)
        ++total;
    EXPECT_LE(total, Lumen::kMaxLoggers);
    Lumen::LumenTerminate(true);
}

}  // namespace
