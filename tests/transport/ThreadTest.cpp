#include "transport/posix/CAsyncCallback.h"
#include "transport/posix/CRetriggerableTimer.h"
#include "transport/posix/CThread.h"
#include "FakeGvcpDevice.h"
#include "ForkedChild.h"
#include "ThreadCount.h"
#include "transport/posix/ThreadPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <future>
#include <thread>
#include <unistd.h>

using namespace LxImp::Posix;
using namespace std::chrono_literals;

namespace {

class GateThread : public CThread {
public:
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    LxStatus Run() override {
        gate.wait();
        return LxStatus{0x61010042};
    }
    ~GateThread() override { EXPECT_EQ(Join(nullptr, LX_INFINITE), LX_OK); }
};

class CountingTimer : public CRetriggerableTimer {
public:
    std::atomic<int> ticks{0};
    std::atomic<bool> stopInTick{false};
    std::chrono::milliseconds tickLength{0};
    std::shared_ptr<std::atomic<bool>> tickFinished = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> tickStarted;
    ~CountingTimer() override { StopAndWait(); }
    void OnTimer() override {
        if (ticks++ == 0) tickStarted.set_value();
        if (stopInTick) {
            EXPECT_EQ(Stop(), LX_OK);
        }
        std::this_thread::sleep_for(tickLength);
        tickFinished->store(true);
    }
};

using RunTransportThreads = int (*)(const sockaddr_in*, void (*)(void*), void*);

void RefuseEveryCommand(void* device) {
    rgtest::FakeBehaviour denied;
    denied.accessDeniedAfter = 0;
    static_cast<rgtest::FakeGvcpDevice*>(device)->SetBehaviour(denied);
}

}  // namespace

TEST(CThread, StartsOnceJoinsWithTimeOutAndKeepsTheExitCode) {
    GateThread t;
    ASSERT_EQ(t.Start(), LX_OK);
    EXPECT_TRUE(t.IsStarted());
    EXPECT_NE(t.GetThreadId(), 0);
    EXPECT_EQ(t.Start(), LX_E_NOT_AVAILABLE);  // no second thread
    LxStatus code = LX_OK;
    EXPECT_EQ(t.Join(&code, 0), LX_E_TIMEOUT);
    EXPECT_TRUE(t.IsStarted());  // a timed-out join keeps the thread
    t.release.set_value();
    EXPECT_EQ(t.Join(&code, LX_INFINITE), LX_OK);
    EXPECT_EQ(code, LxStatus{0x61010042});
    EXPECT_FALSE(t.IsStarted());
}

TEST(CRetriggerableTimer, RetriggeringFasterThanThePeriodNeverFires) {
    CountingTimer timer;
    // A period far beyond the retrigger interval: a loaded machine can stretch a 30 ms sleep a
    // lot, and a late retrigger would let it fire.
    ASSERT_EQ(timer.Start(2000), LX_OK);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(30ms);
        ASSERT_EQ(timer.Retrigger(2000), LX_OK);
    }
    EXPECT_EQ(timer.ticks, 0);
    // Left alone it fires.
    EXPECT_EQ(timer.tickStarted.get_future().wait_for(5s), std::future_status::ready);
}

TEST(CRetriggerableTimer, StopFromInsideTheTickEndsTheLoopWithoutDeadlock) {
    CountingTimer timer;
    timer.stopInTick = true;
    ASSERT_EQ(timer.Start(10), LX_OK);
    ASSERT_EQ(timer.tickStarted.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(timer.Join(), LX_OK);
    EXPECT_EQ(timer.ticks, 1);
    EXPECT_EQ(timer.Stop(), LX_OK);  // stopping twice is harmless
}

// A tick can outlast Join's 1 s wait (one command with all its attempts); the destructor must
// wait for it instead of freeing the timer under it.
TEST(CRetriggerableTimer, DestructorWaitsForARunningTickAndLeavesNoThread) {
    const int before = rgtest::ThreadCount();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        auto timer = std::make_unique<CountingTimer>();
        timer->tickLength = 1300ms;
        timer->tickFinished = finished;
        auto started = timer->tickStarted.get_future();
        ASSERT_EQ(timer->Start(5), LX_OK);
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        timer.reset();
        EXPECT_TRUE(finished->load());
    }
    EXPECT_EQ(rgtest::ThreadCount(), before);
}

TEST(CAsyncCallback, RunsEachQueuedItemOnAPoolThread) {
    struct Item : CAsyncCallback {
        std::atomic<int> runs{0};
        std::atomic<bool> otherThread{true};
        std::thread::id caller = std::this_thread::get_id();
        void Run() override {
            if (std::this_thread::get_id() == caller) otherThread = false;
            ++runs;
        }
        ~Item() override { CancelAndWait(); }
    } item;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(item.Queue(), LX_OK);
    for (int i = 0; i < 2500 && item.runs < 5; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(item.runs, 5);
    EXPECT_TRUE(item.otherThread);
    EXPECT_LE(LxWorkPoolThreadCount(), 4u);
}

// A forked child of a process whose pool threads wait for work ends when it exits, neither
// joining nor waking the parent's threads, which it does not have; work it queues runs on a
// thread of its own.
TEST(CAsyncCallback, ForkedChildEndsWhileThePoolsThreadsWait) {
    struct Item : CAsyncCallback {
        std::atomic<int> runs{0};
        void Run() override { ++runs; }
        ~Item() override { CancelAndWait(); }
        bool RunsWithin5s(int count) {
            for (int i = 0; i < 2500 && runs < count; ++i)
                std::this_thread::sleep_for(2ms);
            return runs == count;
        }
    } item;
    ASSERT_EQ(item.Queue(), LX_OK);
    ASSERT_TRUE(item.RunsWithin5s(1));
    ASSERT_GT(LxWorkPoolThreadCount(), 0u);
    const rgtest::ChildEnd end = rgtest::RunForkedChild(
        [&] {
#if defined(__SANITIZE_THREAD__)
            return true;  // the thread sanitizer supports no new thread in a forked child
#else
            return item.Queue() == LX_OK && item.RunsWithin5s(2);
#endif
        },
        2000ms);
    EXPECT_TRUE(end.stepsDone) << end.Describe();
    EXPECT_TRUE(end.ExitedZero()) << end.Describe();
}

TEST(CAsyncCallback, DestroyingAnItemWaitsForItsRunAndDropsQueuedRuns) {
    std::promise<void> inRun;
    std::promise<void> release;
    std::atomic<int> runs{0};
    struct Item : CAsyncCallback {
        std::promise<void>* inRun;
        std::shared_future<void> release;
        std::atomic<int>* runs;
        void Run() override {
            if ((*runs)++ == 0) {
                inRun->set_value();
                release.wait();
            }
        }
        ~Item() override { CancelAndWait(); }
    };
    auto item = std::make_unique<Item>();
    item->inRun = &inRun;
    item->release = release.get_future().share();
    item->runs = &runs;
    ASSERT_EQ(item->Queue(), LX_OK);
    ASSERT_EQ(inRun.get_future().wait_for(5s), std::future_status::ready);
    auto destroyed = std::async(std::launch::async, [&] { item.reset(); });
    EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    destroyed.get();
    EXPECT_EQ(runs, 1);
}

TEST(ThreadPriority, AbsolutePrioritiesAreCheckedAndBestEffort) {
    EXPECT_EQ(SetAbsoluteThreadPriority(CurrentThreadId(), 32), 87u);
    int lo = 0, hi = 0;
    GetAbsolutePriorityRange(&lo, &hi);
    EXPECT_EQ(lo, 15);
    EXPECT_TRUE(hi == 15 || hi == 31);
    // The receive thread's priority rule: 70 % into the range.
    const int receive = ReceiveThreadPriority(lo, hi);
    EXPECT_TRUE(receive == 15 || receive == 26);

    std::thread t([&] {
        const pid_t tid = CurrentThreadId();
        int p = 0;
        ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
        EXPECT_EQ(p, 8);             // normal
        if (geteuid() != 0) return;  // raising needs the privilege
        ASSERT_EQ(SetAbsoluteThreadPriority(tid, 15), 0u);
        ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
        EXPECT_EQ(p, 15);
        ASSERT_EQ(SetAbsoluteThreadPriority(tid, receive), 0u);
        ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
        EXPECT_EQ(p, receive);
        ASSERT_EQ(SetAbsoluteThreadPriority(tid, 8), 0u);
        ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
        EXPECT_EQ(p, 8);
        {
            CTimeCriticalScope scope;
            EXPECT_TRUE(scope.Raised());
            ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
            EXPECT_EQ(p, 15);
        }
        ASSERT_EQ(GetAbsoluteThreadPriority(tid, &p), 0u);
        EXPECT_EQ(p, 8);
    });
    t.join();
}

TEST(ThreadPriority, ThreadNamesReachTheKernelCut) {
    std::thread t([] {
        SetDebuggerThreadName("CRetriggerableTimer::CTimerThread::Run");
        EXPECT_STREQ(CurrentThreadName(), "CRetriggerableTimer::CTimerThread::Run");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "CRetriggerableT");
    });
    t.join();
}

// No thread of the library may outlive it: once a consumer unloads the producer, a thread still
// running would run unmapped code. The library is loaded from a small shared object, runs a
// heartbeat timer and a loss notice on the work pool, and is unloaded.
TEST(TransportUnload, UnloadingTheLibraryLeavesNoThread) {
    rgtest::FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    const int before = rgtest::ThreadCount();
    void* library = dlopen(RG_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto run = reinterpret_cast<RunTransportThreads>(dlsym(library, "RgProbeRunTransportThreads"));
    ASSERT_NE(run, nullptr) << dlerror();
    const sockaddr_in address = dev.Address();
    ASSERT_EQ(run(&address, RefuseEveryCommand, &dev), 0);
    EXPECT_GT(rgtest::ThreadCount(),
              before);  // the work pool keeps its thread while the library is loaded

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(dlopen(RG_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    // A joined thread leaves the task list a moment after the join returns.
    for (int i = 0; i < 200 && rgtest::ThreadCount() != before; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rgtest::ThreadCount(), before);
}
