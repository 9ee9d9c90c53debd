#include "platform/ManualResetEvent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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

// A wait that cannot work is reported as a failure at once, never as a time-out after the full
// wait (or, without a limit, as a busy loop). The kill event is broken too in one case: data
// that is ready must not win over a kill event that cannot be read.
TEST(ManualResetEvent, WaitAnyReportsABrokenWaitAsAFailure) {
    struct Case {
        const char* name;
        int errorNumber;
        // Breaks the wait on the events; answers how to restore them afterwards.
        std::function<std::function<void()>(ManualResetEvent& kill, ManualResetEvent& data)>
            breakWait;
    };
    const Case cases[] = {
        {"closed descriptor", EBADF,
         [](ManualResetEvent&, ManualResetEvent& data) -> std::function<void()> {
             const int saved = dup(data.Fd());
             close(data.Fd());
             return [saved, fd = data.Fd()] {
                 dup2(saved, fd);
                 close(saved);
             };
         }},
        {"descriptor in error, data ready", EIO,
         [](ManualResetEvent& kill, ManualResetEvent& data) -> std::function<void()> {
             // The write end of a pipe without a reader polls as POLLERR and never readable.
             int pipeFds[2];
             EXPECT_EQ(pipe(pipeFds), 0);
             close(pipeFds[0]);
             const int saved = dup(kill.Fd());
             dup2(pipeFds[1], kill.Fd());
             close(pipeFds[1]);
             data.Set();
             return [saved, fd = kill.Fd()] {
                 dup2(saved, fd);
                 close(saved);
             };
         }},
        {"poll refuses the set", EINVAL,
         [](ManualResetEvent&, ManualResetEvent&) -> std::function<void()> {
             // More descriptors than the process may have open.
             rlimit old{};
             getrlimit(RLIMIT_NOFILE, &old);
             rlimit one = old;
             one.rlim_cur = 1;
             setrlimit(RLIMIT_NOFILE, &one);
             return [old] { setrlimit(RLIMIT_NOFILE, &old); };
         }},
    };
    for (const auto& c : cases) {
        ManualResetEvent kill, data;
        const auto restore = c.breakWait(kill, data);
        errno = 0;
        // A finite limit, so that a regression fails after it instead of hanging the test.
        const int result = ManualResetEvent::WaitAny({&kill, &data}, 10000);
        const int error = errno;
        restore();
        EXPECT_EQ(result, ManualResetEvent::kFailed) << c.name;
        EXPECT_EQ(error, c.errorNumber) << c.name;
    }
}
