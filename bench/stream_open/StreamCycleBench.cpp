// What a consumer waits and pays when it starts an open stream again, or closes the stream and
// opens it again within seconds, through rangegate.cti: the simulated camera in the namespace
// rig, builds of the producer side by side, taking turns.
//
//   stream_cycle_bench [--cti PATH]... [--cycles N] [--rounds R] [--buffers N]
//                                                                    (root: namespace rig)
//
// Each --cti runs in a process of its own, R rounds over (A, B, A, B, ...), so that the builds
// meet the same load; the summary gives each build's median over its runs, and the first
// build's over the second's both as the ratio of the medians and as the median of each round's
// ratio. To compare with an earlier build, build its rangegate target in a worktree of its own
// and name both files:
//
//   git worktree add ../base <commit> && (cd ../base && cmake --preset default &&
//       cmake --build build -j4 --target rangegate)
//   sudo build/bin/stream_cycle_bench --rounds 3
//       --cti build/bin/rangegate.cti --cti ../base/build/bin/rangegate.cti   (one line)
//
// Two ways, each the consumer it models:
//   restart  a consumer that keeps its stream open and stops and starts it (DSStopAcquisition,
//            DSFlushQueue ACQ_QUEUE_ALL_TO_INPUT, DSStartAcquisition), as grabprobe and the
//            viewer do between runs. Figures: DSStartAcquisition, start to first frame (the
//            consumer writes AcquisitionStart right after the start), the writes of
//            AcquisitionStart and AcquisitionStop through the remote device port (from the
//            call to its return: the command's round trip and whatever the producer does on
//            the consumer's thread around it), DSStopAcquisition, and the process's CPU time
//            (every thread of it) per cycle.
//   reopen   a consumer that closes the stream and opens it again at once (DevOpenDataStream,
//            N producer-allocated buffers, start, first frame, stop, flush, DSClose), as a
//            program does that opens a stream per job. Figures: open to first frame and CPU
//            per cycle; then the process's resident memory above what it held before the first
//            open, right after the last close and 5 s after it (memory the producer keeps for
//            a reopen must be given back by then).
// The first cycle of each way is not timed: it meets pages the process never touched, in every
// build alike. The camera runs at 100 frames/s, 640 x 480 on a 1 Gbit/s link, and is warmed
// before any timing: the simulated camera is slow for its first ~20 frames after it starts (its
// own frame pool's first touches), so an acquisition of kWarmFrames frames comes first. Beside
// start to first frame stand two floors: the camera's own, from the same moment to when the
// camera sent the last packet of its first frame (its send log, on the monotonic clock the
// consumer reads too), which no producer can beat, and the frame's time on the wire at the
// link rate (its datagrams with their IP, UDP and Ethernet overhead). The load average stands
// beside the figures. On a paravirtualised guest the first touch of a page costs hundreds of times
// a later one: most of what a build that makes its buffers anew pays here is that.
//
// The hold each way needs: a restart keeps the stream and its buffers, so it needs none; a
// reopen takes the memory the close left only when it comes within the hold
// (RANGEGATE_BUFFER_HOLD_MS, 3 s by default) of that close, and beyond it pays what a build
// without the hold pays. Each reopen's time since the close before it is printed, with how many
// fell within the hold.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "bench/host/CtiConsumer.h"
#include "CamsimRig.h"
#include "GenTL.h"
#include "NetnsRig.h"
#include "platform/BufferPageHold.h"

namespace {

using rgbench::Figures;
using rgbench::Now;

constexpr const char* kFiguresTag = "stream_cycle_bench figures:";
constexpr uint64_t kAcquisitionStart = 0x01000100;
constexpr uint64_t kAcquisitionStop = 0x01000108;

// The camera the rig runs, and its frame's time on the wire at its link rate.
constexpr int kWidth = 640, kHeight = 480, kPacketSize = 1500, kLinkMbps = 1000, kFrameRate = 100;
constexpr int kWarmFrames = 40;
double FrameOnTheWireMs() {
    constexpr double kIpUdp = 28, kGvsp = 8, kEthernet = 38;     // header, FCS, preamble, gap
    const double frameBytes = double(kWidth) * kHeight * 2 * 2;  // range rows, intensity rows
    const double perPacket = kPacketSize - kIpUdp - kGvsp;
    const double packets = std::ceil(frameBytes / perPacket);
    // Leader and trailer: under 100 bytes each with their headers.
    const double wire = packets * (kPacketSize + kEthernet) + 2 * (100 + kEthernet);
    return wire * 8 / (kLinkMbps * 1e6) * 1e3;
}

struct Options {
    std::vector<std::string> ctis;
    int cycles = 11, rounds = 1, buffers = 8;
};

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Milliseconds of CPU time of the whole process (the producer's threads too).
double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
}

double ResidentMb() {
    long long size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CLOCK_MONOTONIC in nanoseconds: the clock of the camera's send log.
int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The camera's own start to first frame of each cycle begun at `begun` (monotonic ns): until
// the first frame its send log has after that moment ("BLOCK_ID NS" a frame, in the order
// sent; the camera was stopped before each cycle began), in ms. Read once the cycles are over,
// when the camera has written every line.
std::vector<double> CameraFirstFrameMs(const std::string& sendLog,
                                       const std::vector<int64_t>& begun) {
    std::vector<int64_t> sent;
    std::ifstream in(sendLog);
    unsigned long long id = 0;
    long long ns = 0;
    while (in >> id >> ns)
        sent.push_back(ns);
    std::vector<double> ms;
    for (int64_t b : begun) {
        const auto first = std::lower_bound(sent.begin(), sent.end(), b);
        if (first != sent.end()) ms.push_back(double(*first - b) / 1e6);
    }
    return ms;
}

struct Stream {
    rgbench::CtiConsumer& gentl;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;

    double startWriteMs = 0, stopWriteMs = 0;  // the last writes of the commands

    // Writes 1 to a command of the camera; answers the milliseconds the write took, or -1.
    double Camera(uint64_t address) {
        uint32_t one = 1;
        size_t size = sizeof one;
        const double t = Now();
        if (gentl.GCWritePort(port, address, &one, &size) != GC_ERR_SUCCESS) return -1;
        return (Now() - t) * 1e3;
    }
    bool Open(int buffers) {
        if (gentl.DevOpenDataStream(dev, "Stream0", &ds) != GC_ERR_SUCCESS) return false;
        INFO_DATATYPE type = 0;
        size_t payload = 0, size = sizeof payload;
        if (gentl.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size)) return false;
        for (int i = 0; i < buffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            if (gentl.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h) ||
                gentl.DSQueueBuffer(ds, h))
                return false;
        }
        return gentl.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event) == GC_ERR_SUCCESS;
    }
    // Takes `frames` frames from a started stream, each queued again; false when one does not
    // come within 10 s.
    bool Take(int frames) {
        for (int i = 0; i < frames; ++i) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (gentl.EventGetData(event, &data, &size, 10000) != GC_ERR_SUCCESS ||
                gentl.DSQueueBuffer(ds, data.BufferHandle) != GC_ERR_SUCCESS)
                return false;
        }
        return true;
    }
    // Starts, waits for the first frame; answers when it came (Now()), or 0.
    double StartToFirstFrame(double* startMs) {
        const double t = Now();
        if (gentl.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 0;
        *startMs = (Now() - t) * 1e3;
        startWriteMs = Camera(kAcquisitionStart);
        if (startWriteMs < 0) return 0;
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (gentl.EventGetData(event, &data, &size, 10000) != GC_ERR_SUCCESS) return 0;
        return Now();
    }
    // Stops the camera and the stream and brings every buffer back to the input queue; answers
    // the milliseconds of DSStopAcquisition, or -1.
    double Stop() {
        stopWriteMs = Camera(kAcquisitionStop);
        if (stopWriteMs < 0) return -1;
        const double t = Now();
        if (gentl.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT)) return -1;
        const double ms = (Now() - t) * 1e3;
        if (gentl.DSFlushQueue(ds, ACQ_QUEUE_ALL_TO_INPUT)) return -1;
        return ms;
    }
};

int RunOne(const Options& o) {
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "stream_cycle_bench: no namespace rig: %s\n", why.c_str());
        return 1;
    }
    grabbertest::CamsimRig rig("rg16c", "10.16.97.0/24", 1);
    if (!rig.Ok()) return 1;
    char logDir[] = "/tmp/stream_cycle_bench.XXXXXX";
    if (mkdtemp(logDir) == nullptr) return 1;
    const std::string sendLog = std::string(logDir) + "/sent";
    const std::string width = std::to_string(kWidth), height = std::to_string(kHeight),
                      packet = std::to_string(kPacketSize), link = std::to_string(kLinkMbps),
                      rate = std::to_string(kFrameRate);
    rig.StartInCamera(0, {RG_CAMSIM, "--frame-rate", rate.c_str(), "--width", width.c_str(),
                          "--height", height.c_str(), "--packet-size", packet.c_str(),
                          "--link-mbps", link.c_str(), "--send-log", sendLog.c_str()});
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;
    rgbench::CtiConsumer gentl;
    if (!gentl.Load(o.ctis.front().c_str(), "stream_cycle_bench") ||
        gentl.OpenAndDiscover(1, "stream_cycle_bench") < 1)
        return 1;
    Stream s{gentl};
    char id[256] = {};
    size_t size = sizeof id;
    if (gentl.IFGetDeviceID(gentl.iface, 0, id, &size) ||
        gentl.IFOpenDevice(gentl.iface, id, DEVICE_ACCESS_CONTROL, &s.dev) ||
        gentl.DevGetPort(s.dev, &s.port)) {
        std::fprintf(stderr, "stream_cycle_bench: camera not opened\n");
        return 1;
    }
    const double residentBefore = ResidentMb();
    const double loadAtStart = LoadAverage();

    // restart
    std::vector<double> startMs, toFirst, stopMs, restartCpu, startWrite, stopWrite;
    std::vector<int64_t> restartBegun, reopenBegun;
    if (!s.Open(o.buffers)) return 1;
    // The camera warmed: its first frames after it starts come late whatever the producer.
    double unused = 0;
    if (s.StartToFirstFrame(&unused) == 0 || !s.Take(kWarmFrames) || s.Stop() < 0) {
        std::fprintf(stderr, "stream_cycle_bench: the camera's warm-up failed\n");
        return 1;
    }
    for (int c = 0; c <= o.cycles; ++c) {
        const double cpu = ProcessCpuMs(), t = Now();
        const int64_t begun = MonotonicNs();
        double start = 0;
        const double first = s.StartToFirstFrame(&start);
        const double stop = s.Stop();
        if (first == 0 || stop < 0) {
            std::fprintf(stderr, "stream_cycle_bench: restart cycle %d failed\n", c);
            return 1;
        }
        if (c == 0) continue;
        restartBegun.push_back(begun);
        startMs.push_back(start);
        toFirst.push_back((first - t) * 1e3);
        startWrite.push_back(s.startWriteMs);
        stopWrite.push_back(s.stopWriteMs);
        stopMs.push_back(stop);
        restartCpu.push_back(ProcessCpuMs() - cpu);
    }
    if (gentl.DSClose(s.ds)) return 1;

    // reopen
    std::vector<double> openToFirst, reopenCpu, sinceClose;
    const double holdMs = rg::BufferPageHold::HoldMs();
    int withinHold = 0;
    double closedAt = 0;
    for (int c = 0; c <= o.cycles; ++c) {
        const double cpu = ProcessCpuMs(), t = Now();
        const int64_t begun = MonotonicNs();
        if (c > 0) {
            sinceClose.push_back((t - closedAt) * 1e3);
            if (sinceClose.back() < holdMs) ++withinHold;
        }
        double start = 0;
        if (!s.Open(o.buffers)) return 1;
        const double first = s.StartToFirstFrame(&start);
        if (first == 0 || s.Stop() < 0 || gentl.DSClose(s.ds)) {
            std::fprintf(stderr, "stream_cycle_bench: reopen cycle %d failed\n", c);
            return 1;
        }
        closedAt = Now();
        if (c == 0) continue;
        reopenBegun.push_back(begun);
        openToFirst.push_back((first - t) * 1e3);
        reopenCpu.push_back(ProcessCpuMs() - cpu);
    }
    const double afterClose = ResidentMb() - residentBefore;
    std::this_thread::sleep_for(std::chrono::duration<double>(closedAt + 5.0 - Now()));
    const double afterHold = ResidentMb() - residentBefore;
    const double load = (loadAtStart + LoadAverage()) / 2;
    gentl.Close();
    const double floorMs = FrameOnTheWireMs();
    const double cameraFirst = Median(CameraFirstFrameMs(sendLog, restartBegun));
    const double cameraReopenFirst = Median(CameraFirstFrameMs(sendLog, reopenBegun));
    std::remove(sendLog.c_str());
    ::rmdir(logDir);

    std::printf(
        "stream_cycle_bench %s: reopens, ms since the close before (* beyond the %.0f ms "
        "hold):",
        o.ctis.front().c_str(), holdMs);
    for (double ms : sinceClose)
        std::printf(" %.1f%s", ms, ms < holdMs ? "" : "*");
    std::printf("; %d of %zu within the hold\n", withinHold, sinceClose.size());

    std::printf(
        "stream_cycle_bench %s: restart (needs no hold): DSStartAcquisition %.1f ms, start to "
        "first frame %.1f ms (the camera's own %.1f ms; the frame on the wire at %d Mbit/s "
        "%.1f ms), AcquisitionStart written in %.2f ms, AcquisitionStop in %.2f ms, "
        "DSStopAcquisition %.1f ms, CPU %.1f ms a cycle; reopen (gains within the hold only): "
        "open to first frame %.1f ms (the camera's own %.1f ms), CPU %.1f ms a cycle; resident "
        "above before: %.1f MB after the close, %.1f MB 5 s later; load average %.2f\n",
        o.ctis.front().c_str(), Median(startMs), Median(toFirst), cameraFirst, kLinkMbps, floorMs,
        Median(startWrite), Median(stopWrite), Median(stopMs), Median(restartCpu),
        Median(openToFirst), cameraReopenFirst, Median(reopenCpu), afterClose, afterHold, load);
    std::printf(
        "%s start=%.3f first=%.3f camera_first=%.3f start_write=%.3f stop_write=%.3f stop=%.3f "
        "cpu=%.3f reopen_first=%.3f camera_reopen_first=%.3f reopen_cpu=%.3f rss_close=%.3f "
        "rss_hold=%.3f load=%.2f within_hold=%d reopens=%zu\n",
        kFiguresTag, Median(startMs), Median(toFirst), cameraFirst, Median(startWrite),
        Median(stopWrite), Median(stopMs), Median(restartCpu), Median(openToFirst),
        cameraReopenFirst, Median(reopenCpu), afterClose, afterHold, load, withinHold,
        sinceClose.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    rgbench::TurnCommandLine line;
    if (!line.Parse(argc, argv, {{"--cycles", &o.cycles}, {"--buffers", &o.buffers}})) {
        std::fprintf(stderr,
                     "usage: stream_cycle_bench [--cti PATH]... [--cycles N] "
                     "[--rounds R] [--buffers N]\n");
        return 2;
    }
    o.ctis = line.ctis;
    o.rounds = line.rounds;
    if (o.ctis.empty()) o.ctis.push_back(RG_CTI);
    if (o.cycles < 1 || o.rounds < 1 || o.buffers < 1) {
        std::fprintf(stderr, "stream_cycle_bench: bad cycles, rounds or buffers\n");
        return 2;
    }
    if (line.one) return RunOne(o);

    rgbench::TurnResults turns =
        rgbench::RunInTurns(argv[0], o.ctis, o.rounds, line.passedOn, kFiguresTag);
    auto& runs = turns.runs;
    const int rc = turns.failed ? 1 : 0;
    auto median = [](const std::vector<Figures>& v, const char* key) {
        std::vector<double> x;
        for (const Figures& f : v)
            x.push_back(f.at(key));
        return Median(x);
    };
    std::printf(
        "\nstream_cycle_bench summary: %d cycles a way, %d producer-allocated buffers, %d "
        "round(s), builds taking turns, the camera warmed by %d frames first; median of the runs "
        "(ms; MB resident above before the first open); start to first frame beside the "
        "camera's own (cam) and the %.1f ms of a %dx%d frame on the wire at %d Mbit/s; "
        "AcqStart, AcqStop: the commands' writes; a restart needs no hold, a reopen gains only "
        "within the hold (%u ms here):\n",
        o.cycles, o.buffers, o.rounds, kWarmFrames, FrameOnTheWireMs(), kWidth, kHeight, kLinkMbps,
        rg::BufferPageHold::HoldMs());
    std::printf("%-48s %6s %7s %6s %8s %7s %6s %6s %7s %6s %6s %6s %6s %5s %9s\n", "producer",
                "start", "->first", "cam", "AcqStart", "AcqStop", "stop", "CPU", "reopen", "cam",
                "CPU", "closed", "+5 s", "load", "in hold");
    for (const std::string& cti : o.ctis) {
        const auto& v = runs[cti];
        if (v.empty()) {
            std::printf("%-48s no figures\n", cti.c_str());
            continue;
        }
        double within = 0, reopens = 0;
        for (const Figures& f : v) {
            within += f.at("within_hold");
            reopens += f.at("reopens");
        }
        std::printf(
            "%-48s %6.1f %7.1f %6.1f %8.2f %7.2f %6.1f %6.1f %7.1f %6.1f %6.1f %6.1f %6.1f %5.2f "
            "%4.0f of %.0f\n",
            cti.c_str(), median(v, "start"), median(v, "first"), median(v, "camera_first"),
            median(v, "start_write"), median(v, "stop_write"), median(v, "stop"), median(v, "cpu"),
            median(v, "reopen_first"), median(v, "camera_reopen_first"), median(v, "reopen_cpu"),
            median(v, "rss_close"), median(v, "rss_hold"), median(v, "load"), within, reopens);
    }
    if (o.ctis.size() >= 2 && !runs[o.ctis[0]].empty() && !runs[o.ctis[1]].empty()) {
        const auto& a = runs[o.ctis[0]];
        const auto& b = runs[o.ctis[1]];
        // The ratio of the medians, and the median of each round's ratio.
        auto ratio = [&](const char* key) {
            const double d = median(b, key);
            char t[64];
            std::snprintf(t, sizeof t, "%.2f x (%.2f)", d > 0 ? median(a, key) / d : 0.0,
                          rgbench::PairedRatio(a, b, key));
            return std::string(t);
        };
        std::printf("first / second, the ratio of the medians (the median of each round's):\n");
        std::printf("  AcquisitionStart write %s, AcquisitionStop write %s,\n",
                    ratio("start_write").c_str(), ratio("stop_write").c_str());
        std::printf("  start to first frame %s, restart CPU %s,\n", ratio("first").c_str(),
                    ratio("cpu").c_str());
        std::printf("  open to first frame %s, reopen CPU %s\n", ratio("reopen_first").c_str(),
                    ratio("reopen_cpu").c_str());
        auto overCamera = [&](const std::vector<Figures>& v) {
            const double camera = median(v, "camera_first");
            return camera > 0 ? median(v, "first") / camera : 0.0;
        };
        std::printf(
            "start to first frame / the camera's own: %.2f x (first), %.2f x (second); / the "
            "frame on the wire: %.2f x (first), %.2f x (second)\n",
            overCamera(a), overCamera(b), median(a, "first") / FrameOnTheWireMs(),
            median(b, "first") / FrameOnTheWireMs());
    }
    return rc;
}
