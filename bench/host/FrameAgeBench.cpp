// How old the frames are that a consumer gets through rangegate.cti, and how many it gets: the
// simulated camera at a set rate in the namespace rig, one consumer that spends a set time on
// each frame with a set number of buffers (a live viewer slower than the camera, say). The age
// of a frame is the time from when the camera sent its last packet (its send log, on the
// monotonic clock) to when the consumer took the buffer from the event.
//
//   host_frame_age_bench [--cti PATH]... [--buffers N] [--work MS] [--seconds S] [--warmup S]
//                        [--rounds R] [--frame-rate F] [--drop RULE]... [--loss P]
//                        [--flush-every MS]                              (root: namespace rig)
//
// Several --cti take turns, each run in a process of its own, R rounds over (A, B, A, B, ...),
// so that builds are compared under the same load; the summary gives each build's median of
// the runs. --drop goes to the camera (for example "40:5*": frame 40 can never be completed)
// and the frames missing in the measured span are reported; --warmup 0 measures from the first
// frame; --frame-rate 0 sends as fast as Gigabit Ethernet allows. The camera runs at a
// real-time priority below the consumer's, as hardware of its own would keep its pace.
//
// --loss makes the camera lose stream packets at random (never their resends, so every frame
// can be completed); --flush-every has a second thread discard the output queue
// (DSFlushQueue with ACQ_QUEUE_OUTPUT_DISCARD) every MS while the consumer takes frames: a
// flush drops the frames finished before it, so how many frames still come shows whether it
// also gives up the ones it should leave alone (being received, or awaiting resends). Each
// run says how many frames the camera sent in the measured span, how many of them the
// producer delivered into consumer buffers (taken by the consumer, or discarded from the
// output queue by a flush before it could take them, which depends on the machine's load
// more than on the producer), how many the consumer took, and the load average. For example, 30
// frames/s, 3 buffers, a flush every 20 ms, 2 % loss: --work 0 --seconds 15 --warmup 0
// --flush-every 20 --loss 0.02.

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchFigures.h"
#include "bench/BenchTurns.h"
#include "bench/host/HostBenchRun.h"
#include "GenTL.h"
#include "NetnsRig.h"

namespace {

using rgbench::Figures;
using rgbench::LoadAverage;
using rgbench::Now;
using rgbench::Percentile;

constexpr const char* kProgram = "host_frame_age_bench";
constexpr const char* kFiguresTag = "host_frame_age_bench figures:";

struct Options {
    std::vector<std::string> ctis;
    int buffers = 3, rounds = 1;
    double workMs = 60, seconds = 10, warmup = 1, frameRate = 30, loss = 0, flushEveryMs = 0;
    std::vector<std::string> drops;
};

// One run with one producer, in this process.
int RunOne(const Options& o) {
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "host_frame_age_bench: no namespace rig: %s\n", why.c_str());
        return 1;
    }
    grabbertest::CamsimRig rig("rg16a", "10.16.98.0/24", 1);
    if (!rig.Ok()) return 1;
    std::vector<std::string> knobs;
    for (const std::string& d : o.drops)
        knobs.insert(knobs.end(), {"--drop", d});
    if (o.loss > 0) knobs.insert(knobs.end(), {"--loss", std::to_string(o.loss), "--seed", "7"});
    const rgbench::LoggingCamera camera(rig, o.frameRate, knobs);
    if (!camera.Ok()) return 1;
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;

    rgbench::CtiConsumer gentl;
    if (!gentl.Load(o.ctis.front().c_str(), kProgram) || gentl.OpenAndDiscover(1, kProgram) < 1)
        return 1;
    rgbench::OpenCamera opened;
    if (!opened.Open(gentl, kProgram)) return 1;
    const DS_HANDLE ds = opened.ds;
    EVENT_HANDLE event = nullptr;
    INFO_DATATYPE type = 0;
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < o.buffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        if (gentl.DSAllocAndAnnounceBuffer(ds, opened.payload, nullptr, &h) ||
            gentl.DSQueueBuffer(ds, h))
            return 1;
        buffers.push_back(h);
    }
    (void)gentl.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event);
    if (gentl.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 1;
    opened.StartCamera(gentl);

    // The consumer: takes a buffer, spends its time on it, queues it again.
    rgbench::RaiseConsumer(kProgram);
    struct Taken {
        uint64_t frameId;
        double at;
    };
    std::vector<Taken> taken;
    int incomplete = 0;
    const double start = Now();
    const double from = start + o.warmup, until = from + o.seconds;
    // The flush takes the buffers it discards out of the queues: the flusher queues them again,
    // every one but the buffer the consumer holds, as a consumer that flushes would.
    std::mutex hold;
    BUFFER_HANDLE held = nullptr;
    auto isQueued = [&](BUFFER_HANDLE h) {
        bool8_t queued = 0;
        size_t n = sizeof queued;
        INFO_DATATYPE t = 0;
        (void)gentl.DSGetBufferInfo(ds, h, BUFFER_INFO_IS_QUEUED, &t, &queued, &n);
        return queued != 0;
    };
    // Frames the producer delivered that the flush discarded before the consumer took them:
    // how quickly the consumer takes a frame, not what the producer delivers.
    std::vector<uint64_t> discarded;
    std::atomic<bool> flushing{o.flushEveryMs > 0};
    std::thread flusher([&] {
        const auto every = std::chrono::microseconds(long(o.flushEveryMs * 1000));
        for (auto next = std::chrono::steady_clock::now() + every; flushing; next += every) {
            std::this_thread::sleep_until(next);
            std::lock_guard<std::mutex> lock(hold);
            (void)gentl.DSFlushQueue(ds, ACQ_QUEUE_OUTPUT_DISCARD);
            for (BUFFER_HANDLE h : buffers) {
                if (h == held || isQueued(h)) continue;
                uint64_t frameId = 0;
                size_t n = sizeof frameId;
                INFO_DATATYPE t = 0;
                if (gentl.DSGetBufferInfo(ds, h, BUFFER_INFO_FRAMEID, &t, &frameId, &n) ==
                        GC_ERR_SUCCESS &&
                    frameId != 0)
                    discarded.push_back(frameId);
                (void)gentl.DSQueueBuffer(ds, h);
            }
        }
    });
    while (Now() < until) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (gentl.EventGetData(event, &data, &n, 5000) != GC_ERR_SUCCESS) break;
        const double at = Now();
        std::unique_lock<std::mutex> lock(hold);
        // Queued again by the flusher between the event and here (seldom): not the consumer's.
        if (o.flushEveryMs > 0 && isQueued(data.BufferHandle)) continue;
        held = data.BufferHandle;
        uint64_t frameId = 0;
        bool8_t isIncomplete = 0;
        n = sizeof frameId;
        (void)gentl.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId,
                                    &n);
        n = sizeof isIncomplete;
        (void)gentl.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type,
                                    &isIncomplete, &n);
        if (at >= from) {
            taken.push_back({frameId, at});
            incomplete += isIncomplete != 0;
        }
        lock.unlock();
        if (o.workMs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(long(o.workMs * 1000)));
        lock.lock();
        held = nullptr;
        if (gentl.DSQueueBuffer(ds, data.BufferHandle) != GC_ERR_SUCCESS) break;
    }
    flushing = false;
    flusher.join();
    const double load = LoadAverage();
    const uint64_t underruns = opened.StopAndClose(gentl);
    const std::map<uint64_t, double> sent = camera.Sent();
    // The camera's own rate over the measured span, from its log.
    uint64_t sentInSpan = 0;
    for (const auto& [block, at] : sent)
        sentInSpan += at >= from && at <= until;
    const double cameraFps = double(sentInSpan) / o.seconds;
    std::vector<double> ages;
    for (const Taken& t : taken)
        if (auto it = sent.find(t.frameId); it != sent.end())
            ages.push_back(1e3 * (t.at - it->second));
    // Frames the camera sent within the measured span that the consumer never got.
    uint64_t missing = 0;
    if (!taken.empty()) {
        std::vector<uint64_t> ids;
        for (const Taken& t : taken)
            ids.push_back(t.frameId);
        std::sort(ids.begin(), ids.end());
        missing = ids.back() - ids.front() + 1 - ids.size();
        std::string which;
        for (size_t k = 1; k < ids.size() && which.size() < 60; ++k)
            for (uint64_t gap = ids[k - 1] + 1; gap < ids[k]; ++gap)
                which += " " + std::to_string(gap);
        if (!which.empty()) std::printf("host_frame_age_bench missing frames:%s\n", which.c_str());
    }
    const double fps = double(taken.size()) / o.seconds;
    // Of the frames the camera finished sending in the span, but for its last quarter second
    // (time for them to arrive), those the producer delivered into a consumer buffer (taken
    // by the consumer, or discarded by a flush before it could) and those the consumer took.
    uint64_t sentBefore = 0, takenOfSent = 0, deliveredOfSent = 0;
    auto inSpan = [&](uint64_t frameId) {
        auto it = sent.find(frameId);
        return it != sent.end() && it->second >= from && it->second <= until - 0.25;
    };
    for (const auto& [block, at] : sent)
        sentBefore += inSpan(block);
    for (const Taken& t : taken)
        takenOfSent += inSpan(t.frameId);
    std::sort(discarded.begin(), discarded.end());
    discarded.erase(std::unique(discarded.begin(), discarded.end()), discarded.end());
    deliveredOfSent = takenOfSent;
    for (uint64_t frameId : discarded)
        deliveredOfSent += inSpan(frameId);
    auto share = [&](uint64_t n) {
        return sentBefore ? 100.0 * double(n) / double(sentBefore) : 0;
    };
    if (o.flushEveryMs > 0 || o.loss > 0)
        std::printf(
            "host_frame_age_bench %s: %.0f frames/s, loss %.3f, a flush every %.0f ms: of %llu "
            "frames sent %llu delivered (%.1f %%), %llu taken (%.1f %%), %d incomplete, load "
            "average %.2f\n",
            o.ctis.front().c_str(), o.frameRate, o.loss, o.flushEveryMs,
            static_cast<unsigned long long>(sentBefore),
            static_cast<unsigned long long>(deliveredOfSent), share(deliveredOfSent),
            static_cast<unsigned long long>(takenOfSent), share(takenOfSent), incomplete, load);
    const double ageMax = ages.empty() ? 0.0 : *std::max_element(ages.begin(), ages.end());
    std::printf(
        "host_frame_age_bench %s: %d buffers, %.0f ms a frame, camera at %.0f frames/s sent "
        "%.1f frames/s: %zu frames in %.1f s (%.2f frames/s), age median %.1f ms, p90 %.1f ms, "
        "max %.1f ms; %llu missing between the first and the last taken, %d incomplete, %llu "
        "underruns\n",
        o.ctis.front().c_str(), o.buffers, o.workMs, o.frameRate, cameraFps, taken.size(),
        o.seconds, fps, Percentile(ages, 0.5), Percentile(ages, 0.9), ageMax,
        static_cast<unsigned long long>(missing), incomplete,
        static_cast<unsigned long long>(underruns));
    std::printf(
        "%s frames=%zu fps=%.3f camera_fps=%.3f age_p50=%.2f age_p90=%.2f age_max=%.2f "
        "missing=%llu sent=%llu delivered=%llu delivered_pct=%.2f taken_of_sent=%llu "
        "taken_pct=%.2f load=%.2f\n",
        kFiguresTag, taken.size(), fps, cameraFps, Percentile(ages, 0.5), Percentile(ages, 0.9),
        ageMax, static_cast<unsigned long long>(missing),
        static_cast<unsigned long long>(sentBefore),
        static_cast<unsigned long long>(deliveredOfSent), share(deliveredOfSent),
        static_cast<unsigned long long>(takenOfSent), share(takenOfSent), load);
    return ages.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    rgbench::TurnCommandLine line;
    // Each run gets the options of the camera and the consumer; the runs' list is this one's.
    if (!line.Parse(argc, argv,
                    {{"--buffers", &o.buffers},
                     {"--work", &o.workMs},
                     {"--seconds", &o.seconds},
                     {"--warmup", &o.warmup},
                     {"--frame-rate", &o.frameRate},
                     {"--drop", &o.drops},
                     {"--loss", &o.loss},
                     {"--flush-every", &o.flushEveryMs}})) {
        std::fprintf(stderr,
                     "usage: host_frame_age_bench [--cti PATH]... [--buffers N] [--work MS] "
                     "[--seconds S] [--warmup S] [--rounds R] [--frame-rate F] "
                     "[--drop RULE]... [--loss P] [--flush-every MS]\n");
        return 2;
    }
    o.ctis = line.ctis;
    o.rounds = line.rounds;
    if (o.ctis.empty()) o.ctis.push_back(RG_CTI);
    if (o.buffers < 1 || o.rounds < 1 || o.seconds <= 0 || o.frameRate < 0 || o.loss < 0 ||
        o.loss >= 1 || o.flushEveryMs < 0) {
        std::fprintf(stderr,
                     "host_frame_age_bench: bad buffers, rounds, seconds, rate, loss or flush\n");
        return 2;
    }
    if (line.one) return RunOne(o);

    rgbench::TurnResults turns =
        rgbench::RunInTurns(argv[0], o.ctis, o.rounds, line.passedOn, kFiguresTag);
    auto& runs = turns.runs;
    const int rc = turns.failed ? 1 : 0;
    const auto median = rgbench::MedianOf;
    std::printf(
        "\nhost_frame_age_bench summary: %d buffers, %.0f ms a frame, camera %.0f frames/s, %d "
        "round(s) of %.0f s, builds taking turns; median of the runs:\n",
        o.buffers, o.workMs, o.frameRate, o.rounds, o.seconds);
    std::printf("%-60s %9s %9s %9s %9s %9s %8s %5s %9s %5s %5s\n", "producer", "age p50", "age p90",
                "age max", "frames/s", "camera/s", "missing", "sent", "delivered", "taken", "load");
    for (const std::string& cti : o.ctis) {
        const auto& v = runs[cti];
        if (v.empty()) {
            std::printf("%-60s no figures\n", cti.c_str());
            continue;
        }
        std::printf("%-60s %6.1f ms %6.1f ms %6.1f ms %9.2f %9.2f %8.0f %5.0f %9.0f %5.0f %5.2f\n",
                    cti.c_str(), median(v, "age_p50"), median(v, "age_p90"), median(v, "age_max"),
                    median(v, "fps"), median(v, "camera_fps"), median(v, "missing"),
                    median(v, "sent"), median(v, "delivered"), median(v, "taken_of_sent"),
                    median(v, "load"));
    }
    return rc;
}
