// What a consumer that starts child processes costs its own stream through rangegate.cti: the
// simulated camera at a set rate in the namespace rig, one consumer taking every frame, and a
// second thread that starts N children, one every MS, each living L ms: by fork (the child runs
// on in the consumer's image, sleeps and leaves with _exit, as a consumer's helper process
// does) or by posix_spawn (a program of its own, /bin/sleep). posix_spawn shares no memory
// with the consumer: what it costs is the floor a fork can reach.
//
//   host_fork_bench [--cti PATH]... [--rounds R] [--forks N] [--every MS] [--child-lives MS]
//                   [--spawn] [--buffers N] [--consumer-buffers alloc|own|own-unforked]
//                   [--frame-rate F]                               (root: namespace rig)
//
// Several --cti take turns, each run in a process of its own, R rounds over (A, B, A, B, ...),
// so that builds meet the same load; the summary gives each build's median of the runs.
// --consumer-buffers: "alloc" (the default) takes buffers the producer allocates for the
// consumer (DSAllocAndAnnounceBuffer); "own" announces memory the consumer mapped itself
// (DSAnnounceBuffer); "own-unforked" the same, kept out of its children (MADV_DONTFORK), as a
// consumer that forks while it streams may keep its buffers: what is left is what the producer's
// own memory and locks cost. The conversion writes every page of a consumer buffer at each
// frame, so a buffer a child shares costs its parent a page fault per page after each fork.
//
// Each run measures from one second after the start until the last child has ended and one
// more second has passed, and reports:
//   - lost: frames the camera finished sending in the span (its send log) that the consumer
//     never took, and the stream's underruns (frames that found no consumer buffer);
//   - kernel drops: datagrams the host namespace's kernel dropped for a full socket buffer
//     (the machine did not run the receive thread in time);
//   - faults: the consumer process's minor page faults in the span, per child started, and
//     those of the producer's threads (all but the consumer and the thread starting the
//     children): a page the producer writes after a fork is copied (or at least unprotected)
//     at its next write, a fault each;
//   - start: how long the fork (or posix_spawn) call takes in the consumer, median and most;
//   - load: the load average at the end.
// --forks 0 gives the same span without children: the stream's own losses on this machine.

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchFigures.h"
#include "bench/BenchTurns.h"
#include "bench/host/HostBenchRun.h"
#include "GenTL.h"
#include "NetnsRig.h"
#include "ThreadCount.h"

extern char** environ;

namespace {

using rgbench::Figures;
using rgbench::LoadAverage;
using rgbench::Now;
using rgbench::Percentile;

constexpr const char* kProgram = "host_fork_bench";
constexpr const char* kFiguresTag = "host_fork_bench figures:";
constexpr double kWarmupS = 1.0;

struct Options {
    std::vector<std::string> ctis;
    int rounds = 1, forks = 30, buffers = 5;
    double everyMs = 100, childLivesMs = 0, frameRate = 30;
    bool spawn = false;
    std::string consumerBuffers = "alloc";
};

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Starts the children one every o.everyMs and waits for each to end; the time each start took
// in this process goes to `startMs`.
void StartChildren(const Options& o, std::vector<double>& startMs) {
    const double lives = o.childLivesMs / 1000.0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", lives);
    const char* sleepArgv[] = {"sleep", seconds, nullptr};
    const timespec nap{
        static_cast<time_t>(lives),
        static_cast<long>((lives - static_cast<double>(static_cast<time_t>(lives))) * 1e9)};
    std::vector<pid_t> children;
    const auto every = std::chrono::microseconds(long(o.everyMs * 1000));
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < o.forks; ++i, next += every) {
        std::this_thread::sleep_until(next);
        pid_t pid = -1;
        const double before = Now();
        if (o.spawn) {
            if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr,
                            const_cast<char* const*>(sleepArgv), environ) != 0)
                pid = -1;
        } else {
            pid = fork();
            if (pid == 0) {
                // Only what is safe in the child of a process with threads.
                timespec left = nap;
                while (nanosleep(&left, &left) != 0) {
                }
                _exit(0);
            }
        }
        startMs.push_back(1e3 * (Now() - before));
        if (pid > 0) children.push_back(pid);
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
}

int RunOne(const Options& o) {
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "%s: no namespace rig: %s\n", kProgram, why.c_str());
        return 1;
    }
    grabbertest::CamsimRig rig("rg18f", "10.18.97.0/24", 1);
    if (!rig.Ok()) return 1;
    const rgbench::LoggingCamera camera(rig, o.frameRate, {});
    if (!camera.Ok()) return 1;
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;

    rgbench::CtiConsumer gentl;
    if (!gentl.Load(o.ctis.front().c_str(), kProgram) || gentl.OpenAndDiscover(1, kProgram) < 1)
        return 1;
    auto announce =
        reinterpret_cast<decltype(&::DSAnnounceBuffer)>(dlsym(gentl.lib, "DSAnnounceBuffer"));
    rgbench::OpenCamera opened;
    if (announce == nullptr || !opened.Open(gentl, kProgram)) return 1;
    const DS_HANDLE ds = opened.ds;
    const size_t payload = opened.payload;
    EVENT_HANDLE event = nullptr;
    INFO_DATATYPE type = 0;
    for (int i = 0; i < o.buffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        GC_ERROR rc = GC_ERR_SUCCESS;
        if (o.consumerBuffers != "alloc") {
            // Never unmapped: the process ends after the run.
            void* own = mmap(nullptr, payload, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (own == MAP_FAILED) return 1;
            if (o.consumerBuffers == "own-unforked") madvise(own, payload, MADV_DONTFORK);
            rc = announce(ds, own, payload, nullptr, &h);
        } else {
            rc = gentl.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h);
        }
        if (rc || gentl.DSQueueBuffer(ds, h)) return 1;
    }
    (void)gentl.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event);
    if (gentl.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 1;
    opened.StartCamera(gentl);
    rgbench::RaiseConsumer(kProgram);

    std::vector<uint64_t> taken;
    std::atomic<double> until{Now() + 3600};
    const double from = Now() + kWarmupS;
    std::atomic<bool> measuring{false};
    uint64_t dropsBefore = 0;
    long faultsBefore = 0;
    std::vector<double> startMs;
    const pid_t consumerTid = gettid();
    std::atomic<pid_t> forkerTid{0};
    long producerBefore = 0;
    std::thread forker([&] {
        forkerTid = gettid();
        std::this_thread::sleep_for(std::chrono::duration<double>(from - Now()));
        dropsBefore = rgtest::UdpReceiveBufferErrors();
        faultsBefore = MinorFaults();
        producerBefore = rgtest::MinorFaultsOfThreadsBut({consumerTid, forkerTid});
        measuring = true;
        StartChildren(o, startMs);
        until = Now() + 1.0;
    });
    while (Now() < until.load()) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (gentl.EventGetData(event, &data, &n, 5000) != GC_ERR_SUCCESS) break;
        uint64_t frameId = 0;
        n = sizeof frameId;
        (void)gentl.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId,
                                    &n);
        if (measuring) taken.push_back(frameId);
        if (gentl.DSQueueBuffer(ds, data.BufferHandle) != GC_ERR_SUCCESS) break;
    }
    forker.join();
    const double end = until.load();
    const long faults = MinorFaults() - faultsBefore;
    const long producerFaults =
        rgtest::MinorFaultsOfThreadsBut({consumerTid, forkerTid}) - producerBefore;
    const uint64_t drops = rgtest::UdpReceiveBufferErrors() - dropsBefore;
    const double load = LoadAverage();
    const uint64_t underruns = opened.StopAndClose(gentl);
    const std::map<uint64_t, double> sent = camera.Sent();
    // Frames the camera finished in the span, but for its last quarter second (time for them
    // to arrive), and how many of them the consumer took.
    auto inSpan = [&](uint64_t block) {
        auto it = sent.find(block);
        return it != sent.end() && it->second >= from && it->second <= end - 0.25;
    };
    uint64_t sentInSpan = 0, takenOfSent = 0;
    for (const auto& [block, at] : sent)
        sentInSpan += inSpan(block);
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    for (uint64_t block : taken)
        takenOfSent += inSpan(block);
    const uint64_t lost = sentInSpan - takenOfSent;
    const double children = o.forks > 0 ? o.forks : 1;
    const double startP50 = Percentile(startMs, 0.5);
    const double startMax = startMs.empty() ? 0 : *std::max_element(startMs.begin(), startMs.end());
    std::printf(
        "%s %s: %d %s %.0f ms apart, living %.0f ms, %s buffers: of %llu frames sent "
        "%llu lost, %llu underruns, %llu kernel drops; page faults %ld (%.0f a child), "
        "%ld of them the producer's threads' (%.0f a child); start %.2f ms median, "
        "%.2f ms most; load %.2f\n",
        kProgram, o.ctis.front().c_str(), o.forks, o.spawn ? "spawns" : "forks", o.everyMs,
        o.childLivesMs, o.consumerBuffers.c_str(), static_cast<unsigned long long>(sentInSpan),
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(underruns),
        static_cast<unsigned long long>(drops), faults, faults / children, producerFaults,
        producerFaults / children, startP50, startMax, load);
    std::printf(
        "%s sent=%llu lost=%llu underruns=%llu drops=%llu faults_per_child=%.1f "
        "producer_faults_per_child=%.1f start_p50=%.3f start_max=%.3f load=%.2f\n",
        kFiguresTag, static_cast<unsigned long long>(sentInSpan),
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(underruns),
        static_cast<unsigned long long>(drops), faults / children, producerFaults / children,
        startP50, startMax, load);
    return sentInSpan > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    rgbench::TurnCommandLine line;
    if (!line.Parse(argc, argv,
                    {{"--forks", &o.forks},
                     {"--every", &o.everyMs},
                     {"--child-lives", &o.childLivesMs},
                     {"--buffers", &o.buffers},
                     {"--frame-rate", &o.frameRate},
                     {"--spawn", &o.spawn},
                     {"--consumer-buffers", &o.consumerBuffers}})) {
        std::fprintf(stderr,
                     "usage: %s [--cti PATH]... [--rounds R] [--forks N] [--every MS] "
                     "[--child-lives MS] [--spawn] [--buffers N] "
                     "[--consumer-buffers alloc|own|own-unforked] [--frame-rate F]\n",
                     kProgram);
        return 2;
    }
    o.ctis = line.ctis;
    o.rounds = line.rounds;
    if (o.ctis.empty()) o.ctis.push_back(RG_CTI);
    if (o.rounds < 1 || o.forks < 0 || o.everyMs < 0 || o.childLivesMs < 0 || o.buffers < 1 ||
        o.frameRate <= 0 ||
        (o.consumerBuffers != "alloc" && o.consumerBuffers != "own" &&
         o.consumerBuffers != "own-unforked")) {
        std::fprintf(stderr, "%s: bad rounds, forks, interval, life, buffers, their kind or rate\n",
                     kProgram);
        return 2;
    }
    if (line.one) return RunOne(o);

    rgbench::TurnResults turns =
        rgbench::RunInTurns(argv[0], o.ctis, o.rounds, line.passedOn, kFiguresTag);
    const auto median = rgbench::MedianOf;
    std::printf(
        "\n%s summary: %d %s %.0f ms apart, each living %.0f ms, %s buffers, camera %.0f "
        "frames/s, %d round(s), builds taking turns; median of the runs:\n",
        kProgram, o.forks, o.spawn ? "spawns" : "forks", o.everyMs, o.childLivesMs,
        o.consumerBuffers.c_str(), o.frameRate, o.rounds);
    std::printf("%-50s %6s %6s %9s %7s %9s %9s %9s %9s %6s\n", "producer", "sent", "lost",
                "underruns", "kdrops", "faults/c", "prod f/c", "start p50", "start max", "load");
    for (const std::string& cti : o.ctis) {
        const auto& v = turns.runs[cti];
        if (v.empty()) {
            std::printf("%-50s no figures\n", cti.c_str());
            continue;
        }
        std::printf("%-50s %6.0f %6.0f %9.0f %7.0f %9.0f %9.0f %6.2f ms %6.2f ms %6.2f\n",
                    cti.c_str(), median(v, "sent"), median(v, "lost"), median(v, "underruns"),
                    median(v, "drops"), median(v, "faults_per_child"),
                    median(v, "producer_faults_per_child"), median(v, "start_p50"),
                    median(v, "start_max"), median(v, "load"));
    }
    return turns.failed ? 1 : 0;
}
