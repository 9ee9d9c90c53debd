// The producer as a guest in its consumer's process: what it starts (the buffer page hold and
// its timer, the transport's threads, its statics) leaves a forked child, exit and dlclose
// working. A consumer that forks at once after closing a camera (the freed buffer memory held,
// the hold's timer waiting) has a child that ends as soon as it returns from main: also after
// its own GCCloseLib, and GCInitLib, and a whole session of its own; a process that exits with
// its hold full ends too. A consumer that forks again and again while it streams loses no frame
// to it. A dlclose while the hold's timer runs leaves no thread behind. A signal that the
// consumer blocks in its own thread and waits for reaches it, whatever threads the producer has
// started.
#include "HostFixture.h"

#include "ForkedChild.h"
#include "HoldVariable.h"
#include "ThreadCount.h"
#include "gev/StreamRegistersGEV.h"
#include "platform/BufferPageHold.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <string>
#include <thread>
#include <vector>

using namespace hosttest;

namespace {

// Set in a forked child. Its leak check (address sanitizer build) would count what only the
// parent's threads reach: their stacks are no thread's in the child. That is the parent's to
// check.
bool g_forkedChild = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return g_forkedChild ? 1 : 0;
}

namespace {

// How long a child may take to end once it calls exit: well within the hold time (set to its
// longest below), so a child that waited for the hold's timer fails as one that hangs does.
constexpr std::chrono::milliseconds kExitBound{2000};

class HostGuest : public HostFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }

    // Opens the camera and its stream, takes a few frames, stops and closes both: the buffer
    // memory freed goes into the hold, whose timer then waits to give it back.
    void Session() {
        OpenAndStart();
        ASSERT_FALSE(HasFatalFailure());
        StopAndClose();
        EXPECT_GT(rg::BufferPageHold::Instance().HeldBytes(), 0u);
    }
    void OpenAndStart() {
        OpenStream();
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < 3; ++i)
            AnnounceAndQueue(PayloadSize());
        Start();
        ASSERT_FALSE(HasFatalFailure());
        TakeFrames();
    }
    void TakeFrames() {
        for (int n = 0; n < 3; ++n) {
            Frame f;
            ASSERT_TRUE(Next(f));
            Requeue(f);
        }
    }
    void StopAndClose() {
        ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
        ASSERT_EQ(DevClose(m_dev), GC_ERR_SUCCESS);
        m_ds = nullptr;
        m_dev = nullptr;
    }
    void CloseLibrary() {
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
        m_tl = nullptr;
        m_if = nullptr;
    }

    const rgtest::HoldVariable m_hold{"4000"};  // the longest hold
};

TEST_F(HostGuest, ForkedChildAndExitingProcessEndAtOnce) {
    StartRig("10.18.1.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    enum Before { kSession, kLibraryClosed, kStreaming };
    const struct {
        const char* name;
        Before before;                            // what the parent does before the fork
        bool closeLibrary, initLibrary, session;  // the child's steps, in this order
    } rows[] = {
        {"exit", kSession, false, false, false},
        {"GCCloseLib, exit", kSession, true, false, false},
        {"GCCloseLib, GCInitLib, exit", kSession, true, true, false},
        {"GCCloseLib, GCInitLib, a session of its own, exit with its hold full", kSession, true,
         true, true},
        // A process whose hold starts empty, with no timer: its own session fills it.
        {"GCInitLib, a session, exit with the hold full", kLibraryClosed, false, true, true},
        // The parent's camera open and streaming: the child leaves it to the parent.
        {"exit while the parent streams", kStreaming, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before == kSession) Session();
        if (row.before == kLibraryClosed) CloseLibrary();
        if (row.before == kStreaming) OpenAndStart();
        ASSERT_FALSE(HasFatalFailure());
        const rgtest::ChildEnd end = rgtest::RunForkedChild(
            [&] {
                g_forkedChild = true;
                if (row.closeLibrary) CloseLibrary();
                if (row.initLibrary) OpenLibrary(kInterfaceId);
                if (row.session) Session();
                return !HasFailure();
            },
            kExitBound);
        EXPECT_TRUE(end.stepsDone) << end.Describe();
        EXPECT_TRUE(end.ExitedZero()) << end.Describe();
        if (row.before == kLibraryClosed) OpenLibrary(kInterfaceId);
        if (row.before == kStreaming) {
            TakeFrames();
            StopAndClose();
        }
        ASSERT_FALSE(HasFatalFailure());
    }
}

// A consumer that forks while it streams, from a second thread, children that live a while
// (helper processes, a pool of workers): the stream pays no more than the forks themselves. A
// child shares each page of the parent's memory it gets, and the parent's next write to such a
// page costs a page fault (a hundred microseconds and more on a paravirtualised guest): the
// producer's threads, which write every page of a frame buffer and of a consumer buffer a
// frame, take no such fault, and every frame the camera sent meanwhile is delivered. A frame
// lost counts in the stream's statistics: one that found no consumer buffer is the consumer's
// (this test's thread, on a busy machine); one given up where the kernel dropped datagrams
// unread, or the camera paused longer than the frame retention, is a starved machine's.
TEST_F(HostGuest, ForksWhileStreamingCostTheStreamNothing) {
    StartRig("10.18.7.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 8; ++i) {
        // A child may read the frames its parent got, so buffers the consumer reads stay in
        // children unless the consumer keeps them out, as one that forks often while it streams
        // does: what is measured here is the producer's own cost of a fork.
        const BUFFER_HANDLE h = AnnounceAndQueue(PayloadSize());
        void* base = nullptr;
        size_t baseSize = sizeof base, bytes = 0, bytesSize = sizeof bytes;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(DSGetBufferInfo(m_ds, h, BUFFER_INFO_BASE, &type, &base, &baseSize),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(DSGetBufferInfo(m_ds, h, BUFFER_INFO_SIZE, &type, &bytes, &bytesSize),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(::madvise(base, bytes, MADV_DONTFORK), 0);
    }
    Start();
    ASSERT_FALSE(HasFatalFailure());
    TakeFrames();
    ASSERT_FALSE(HasFatalFailure());

    constexpr int kForks = 10;
    const pid_t consumer = ::gettid();
    std::atomic<pid_t> forker{0};
    std::atomic<bool> forksDone{false};
    const uint64_t droppedBefore = rgtest::UdpReceiveBufferErrors();
    const uint64_t failedBefore = StreamRegister(rg::gev::streamreg::kFailedBufferCount);
    const uint64_t underrunsBefore = Underruns();
    long producerFaults = 0;
    int started = 0;
    std::thread forks([&] {
        forker = ::gettid();
        producerFaults = -rgtest::MinorFaultsOfThreadsBut({consumer, forker});
        std::vector<pid_t> children;
        for (int i = 0; i < kForks; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only what is safe in the child of a process with threads.
                timespec life{1, 0};
                while (::nanosleep(&life, &life) != 0) {
                }
                ::_exit(0);
            }
            if (pid > 0) children.push_back(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
        started = static_cast<int>(children.size());
        producerFaults += rgtest::MinorFaultsOfThreadsBut({consumer, forker});
        forksDone = true;
    });
    std::vector<std::pair<uint64_t, uint64_t>> frames;  // block id, the camera's timestamp
    while (!forksDone) {
        Frame f;
        if (!Next(f, 5000)) break;
        frames.emplace_back(f.frameId, f.timestamp);
        Requeue(f);
    }
    forks.join();
    ASSERT_EQ(started, kForks);
    ASSERT_GE(frames.size(), 2u) << "no frames while the children lived";
    const uint64_t dropped = rgtest::UdpReceiveBufferErrors() - droppedBefore;
    const uint64_t failed = StreamRegister(rg::gev::streamreg::kFailedBufferCount) - failedBefore;
    const uint64_t underruns = Underruns() - underrunsBefore;
    StopAndClose();
    // Block ids are 16-bit and run on from 1: the frames between the first and the last taken.
    std::sort(frames.begin(), frames.end());
    const uint64_t lost = frames.back().first - frames.front().first + 1 - frames.size();
    // A camera held back by the machine longer than the stream's frame retention (200 ms) sends
    // the rest of a frame too late for it: its frames' timestamps show the pause.
    uint64_t longestGapNs = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        longestGapNs = std::max(longestGapNs, frames[i].second - frames[i - 1].second);
    std::cout << "[ figures  ] " << frames.size() << " frames, " << lost << " lost: " << failed
              << " given up, " << underruns << " without a consumer buffer; " << dropped
              << " datagrams dropped unread, the camera's longest pause "
              << longestGapNs / 1'000'000 << " ms; " << producerFaults
              << " page faults of the producer's threads in " << kForks << " forks\n";
    EXPECT_LE(lost, failed + underruns) << "frames lost unreported";
    const bool starved = dropped > 0 || longestGapNs > 200'000'000;
    if (!starved) {
        EXPECT_EQ(failed, 0u) << "frames given up on a machine that was not starved";
    } else if (failed > 0) {
        std::cout << "[ starved  ] " << failed << " frames given up\n";
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory, written beside every buffer, takes faults of its own.
    const long framePages =
        static_cast<long>(camsim_frame_size(&m_scene) / ::sysconf(_SC_PAGESIZE));
    EXPECT_LT(producerFaults, kForks * framePages)
        << "the producer's threads copy the pages a child shares";
#endif
}

// The thread a process-directed SIGUSR1 ran its handler on (0: none).
std::atomic<long> g_handledOn{0};
extern "C" void RecordHandlingThread(int) {
    g_handledOn = ::syscall(SYS_gettid);
}

// A consumer that blocks a signal in its thread only once the producer's threads run (receive,
// grab loop, heartbeat, the hold's timer), then waits for it with sigtimedwait: the signal, sent
// to the process, stays pending for it, as no thread of the producer takes it.
TEST_F(HostGuest, ASignalTheConsumerWaitsForReachesItsThread) {
    StartRig("10.18.3.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    Session();  // the hold's timer waits
    OpenAndStart();
    ASSERT_FALSE(HasFatalFailure());

    // Where the kernel may put a signal sent to the process: every thread but this one blocks
    // the consumer's signals (SigBlk, a hexadecimal mask of bit signal - 1).
    const long self = ::syscall(SYS_gettid);
    int others = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::stol(task.path().filename().string()) == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line, name;
        unsigned long long blocked = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(5);
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        ++others;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM})
            EXPECT_TRUE(blocked & (1ull << (sig - 1)))
                << "thread" << name << " takes signal " << sig;
    }
    EXPECT_GE(others, 3) << "the producer's threads (receive, grab loop, heartbeat, hold)";

    struct sigaction handler = {}, before = {};
    handler.sa_handler = RecordHandlingThread;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
    sigset_t usr1, mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
    g_handledOn = 0;
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    const timespec bound{5, 0};
    const int taken = sigtimedwait(&usr1, nullptr, &bound);
    EXPECT_EQ(taken, SIGUSR1) << "the signal did not reach the waiting thread";
    EXPECT_EQ(g_handledOn.load(), 0) << "handled on the producer's thread " << g_handledOn.load();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGUSR1, &before, nullptr);

    TakeFrames();
    StopAndClose();
}

// The exports of rangegate.cti as a consumer looks them up.
struct LoadedProducer {
#define RG_EXPORT(name) decltype(&::name) name = nullptr
    RG_EXPORT(GCInitLib);
    RG_EXPORT(TLOpen);
    RG_EXPORT(TLUpdateInterfaceList);
    RG_EXPORT(TLOpenInterface);
    RG_EXPORT(IFUpdateDeviceList);
    RG_EXPORT(IFGetDeviceID);
    RG_EXPORT(IFOpenDevice);
    RG_EXPORT(DevOpenDataStream);
    RG_EXPORT(DSGetInfo);
    RG_EXPORT(DSAllocAndAnnounceBuffer);
    RG_EXPORT(DSClose);
    RG_EXPORT(DevClose);
#undef RG_EXPORT
    void* lib = nullptr;

    bool Load() {
        lib = dlopen(RG_CTI, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn != nullptr;
        };
        get(GCInitLib, "GCInitLib");
        get(TLOpen, "TLOpen");
        get(TLUpdateInterfaceList, "TLUpdateInterfaceList");
        get(TLOpenInterface, "TLOpenInterface");
        get(IFUpdateDeviceList, "IFUpdateDeviceList");
        get(IFGetDeviceID, "IFGetDeviceID");
        get(IFOpenDevice, "IFOpenDevice");
        get(DevOpenDataStream, "DevOpenDataStream");
        get(DSGetInfo, "DSGetInfo");
        get(DSAllocAndAnnounceBuffer, "DSAllocAndAnnounceBuffer");
        get(DSClose, "DSClose");
        get(DevClose, "DevClose");
        return all;
    }
};

// A consumer that unloads rangegate.cti without GCCloseLib right after a close: the hold's
// timer is waiting then, and it has ended (as every thread of the library) before dlclose
// returns; the file is unloaded.
TEST_F(HostGuest, UnloadingWhileTheHoldWaitsLeavesNoThread) {
    StartRig("10.18.2.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    const int before = rgtest::ThreadCount();
    LoadedProducer p;
    ASSERT_TRUE(p.Load()) << dlerror();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpenInterface(tl, kInterfaceId, &iface), GC_ERR_SUCCESS);
    char id[256] = {};
    for (int i = 0; i < 40 && id[0] == 0; ++i) {
        ASSERT_EQ(p.IFUpdateDeviceList(iface, nullptr, 300), GC_ERR_SUCCESS);
        size_t size = sizeof id;
        if (p.IFGetDeviceID(iface, 0, id, &size) != GC_ERR_SUCCESS) id[0] = 0;
    }
    ASSERT_NE(id[0], 0) << "no camera found";
    ASSERT_EQ(p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
    size_t payload = 0, size = sizeof payload;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), GC_ERR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h), GC_ERR_SUCCESS);
    }
    // The buffers' memory goes into the library's hold, whose timer starts.
    ASSERT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

    ASSERT_EQ(dlclose(p.lib), 0);
    EXPECT_EQ(dlopen(RG_CTI, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    // A joined thread leaves the task list a moment after the join returns.
    EXPECT_TRUE(WaitFor([&] { return rgtest::ThreadCount() == before; }))
        << rgtest::ThreadCount() << " threads, " << before << " before the load";
}

}  // namespace
