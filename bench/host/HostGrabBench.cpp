// A GenTL consumer at the simulated camera's full rate through rangegate.cti: frames/s
// delivered as point clouds, the camera's own rate (from the frame timestamps), frames lost or
// delivered incomplete, and the CPU time of the whole process (receive threads, grab threads,
// consumers) per frame.
//
//   host_grab_bench [FRAMES] [WIDTH HEIGHT] [--cameras N[,N...]] [--repeat R] [--loss P]
//                   [--loss-resends] [--link-mbps M] [--buffers N] [--cti PATH]
//                   [--camera-cpus auto|shared|LIST]   (root: it builds a namespace rig)
//
// --cameras N grabs from N simulated cameras at once (distinct serials, one consumer thread
// each); a list runs each count in turn, each in a process of its own, R times over with the
// counts interleaved (1,4,1,4,... for "1,4": a change of the machine's load then touches every
// count alike), and closes with each count's median, spread and ratio to the first count.
// --loss, --loss-resends and --link-mbps go to the cameras (default: no loss, 1000 Mbit/s, the
// full rate of Gigabit Ethernet); --buffers is the consumer's buffers per stream (default 8).
// --cti loads another build of the producer (default: the one built beside this program), so
// that two builds can take turns under the same load.
//
// The cameras run on CPUs of their own (--camera-cpus, a list such as "2,3" or "2-3"; by default
// "auto": the first third of the CPUs this process may use), the producer and the consumers on
// the others, as on a rig, where the cameras are hardware of their own. On shared CPUs one
// camera leaves the producer idle CPUs to wake on, but four, each building and sending 118 MB/s,
// keep them busy: the producer's threads then wake on CPUs a camera has just run on and pay for
// the cameras' use of them, which makes four cameras look dearer per frame than one for work
// the producer does not do. "shared" lets every process run on every CPU.
//
// The CPU is this process's only: the producer's threads and the consumers. The cameras are
// processes of their own (the machine's other side of the cable) and are not counted. The
// process's CPU is split by thread, recognised by their priorities below: receive, grab (the
// conversion into the consumer's buffer), consumer and other, each with its wake-ups
// (voluntary context switches) and preemptions (involuntary ones) per frame. The cameras' own
// log of the frames they sent shows whether they kept their rate while measured.
//
// Priorities (SCHED_FIFO), so that the machine's other work holds back neither the cameras nor
// the consumers: the producer's receive threads 11 and grab threads 10 (its own choice), the
// consumers 8, the cameras 5.

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchFigures.h"
#include "CamsimRig.h"
#include "CtiConsumer.h"
#include "GenTL.h"
#include "NetnsRig.h"

namespace {

using rgbench::CpuSeconds;
using rgbench::Figures;
using rgbench::Now;
using rgbench::ParseFigures;

constexpr int kConsumerPriority = 8;
constexpr const char* kCameraPriority = "5";

// The cameras' CPUs, as a list for taskset, and the producer's set; `cameras` stays empty
// when all share every CPU. False for a list that names no CPU this process may use.
struct CpuSplit {
    std::string cameras;
    cpu_set_t producer;
};

bool SplitCpus(const std::string& how, CpuSplit& split) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    split.producer = allowed;
    split.cameras.clear();
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    std::vector<int> cameras;
    if (how == "shared") return true;
    if (how == "auto") {
        if (cpus.size() < 2) return true;
        cameras.assign(cpus.begin(), cpus.begin() + long((cpus.size() + 2) / 3));
    } else {
        std::istringstream in(how);
        std::string item;
        while (std::getline(in, item, ',')) {
            int first = 0, last = 0;
            char dash = 0;
            std::istringstream range(item);
            if (!(range >> first)) return false;
            last = first;
            if (range >> dash && (dash != '-' || !(range >> last))) return false;
            for (int c = first; c <= last; ++c) {
                if (c < 0 || c >= CPU_SETSIZE || !CPU_ISSET(c, &allowed)) return false;
                cameras.push_back(c);
            }
        }
        if (cameras.empty() || cameras.size() >= cpus.size()) return false;
    }
    for (int c : cameras) {
        CPU_CLR(c, &split.producer);
        split.cameras += (split.cameras.empty() ? "" : ",") + std::to_string(c);
    }
    return true;
}

// Times the process's threads gave up the CPU, waiting or preempted.
long Waits() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// The producer's receive and grab threads set their own real-time priorities (SCHED_FIFO):
// the receive threads the highest of the producer's, the grab threads one below. That is how
// they are told apart here, whatever priority the producer chooses.
enum ThreadClass { kReceive, kGrab, kConsumer, kOther, kClasses };
constexpr const char* kClassNames[kClasses] = {"receive", "grab", "consumer", "other"};

struct ThreadSample {
    double cpuNs = 0;     // time on a CPU (schedstat: nanoseconds, not clock ticks)
    double systemNs = 0;  // of which in the kernel (clock ticks: coarse)
    long woken = 0;       // voluntary context switches: the thread waited and was woken
    long preempted = 0;
};

// Every thread of this process now.
std::map<long, ThreadSample> SampleThreads() {
    std::map<long, ThreadSample> out;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (const dirent* e = readdir(dir)) {
        const long tid = std::atol(e->d_name);
        if (tid <= 0) continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadSample t;
        std::ifstream(base + "/schedstat") >> t.cpuNs;
        // stat: "tid (name) state ..." with the name in parentheses; stime is the 13th field
        // after them.
        std::ifstream statFile(base + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        if (const size_t close = stat.rfind(')'); close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 1));
            std::string field;
            for (int k = 1; k <= 13 && fields >> field; ++k)
                if (k == 13) t.systemNs = std::atof(field.c_str()) * 1e9 / sysconf(_SC_CLK_TCK);
        }
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.woken = std::atol(line.c_str() + 24);
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.preempted = std::atol(line.c_str() + 27);
        }
        out[tid] = t;
    }
    closedir(dir);
    return out;
}

// The SCHED_FIFO priority of a thread, 0 for any other policy.
int FifoPriority(long tid) {
    sched_param p{};
    if (sched_getscheduler(pid_t(tid)) != SCHED_FIFO || sched_getparam(pid_t(tid), &p) != 0)
        return 0;
    return p.sched_priority;
}

ThreadClass ClassOf(int priority, int receivePriority) {
    if (priority == 0) return kOther;
    if (priority == receivePriority) return kReceive;
    if (priority == receivePriority - 1) return kGrab;
    return kOther;
}

// Per class: the threads, their CPU and their switches between two samples. A thread that
// started in between counts from zero; one that ended in between is missing (none should).
struct Split {
    int threads[kClasses] = {};
    ThreadSample sum[kClasses];
};

Split SplitByClass(const std::map<long, ThreadSample>& before,
                   const std::map<long, ThreadSample>& after, const std::set<long>& consumers) {
    Split s;
    std::map<long, int> priority;
    int receivePriority = 0;
    for (const auto& [tid, end] : after) {
        if (consumers.count(tid) != 0) continue;
        priority[tid] = FifoPriority(tid);
        receivePriority = std::max(receivePriority, priority[tid]);
    }
    for (const auto& [tid, end] : after) {
        ThreadSample start;
        if (auto it = before.find(tid); it != before.end()) start = it->second;
        const ThreadClass c =
            consumers.count(tid) != 0 ? kConsumer : ClassOf(priority[tid], receivePriority);
        ++s.threads[c];
        s.sum[c].cpuNs += end.cpuNs - start.cpuNs;
        s.sum[c].systemNs += end.systemNs - start.systemNs;
        s.sum[c].woken += end.woken - start.woken;
        s.sum[c].preempted += end.preempted - start.preempted;
    }
    return s;
}

// Frames a camera's send log (one "BLOCK_ID NS" line per frame, NS on the monotonic clock)
// shows sent between two instants of the steady clock (the same clock on Linux).
// Also how evenly: the median and the 99th percentile of the intervals between two frames
// (milliseconds); a camera held off its CPU sends late and then in a burst.
struct Sent {
    long frames = 0;
    double intervalP50 = 0, intervalP99 = 0;
};

Sent FramesSent(const std::string& log, double from, double to) {
    std::ifstream in(log);
    Sent s;
    std::vector<double> intervals;
    double previous = 0;
    unsigned long long id = 0, ns = 0;
    while (in >> id >> ns) {
        const double t = double(ns) * 1e-9;
        if (t < from || t > to) continue;
        if (s.frames++ > 0) intervals.push_back(1e3 * (t - previous));
        previous = t;
    }
    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        s.intervalP50 = intervals[intervals.size() / 2];
        s.intervalP99 = intervals[intervals.size() * 99 / 100];
    }
    return s;
}

// What one camera's consumer saw.
struct Camera {
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    std::string serial;
    int got = 0;
    int incomplete = 0;
    uint64_t firstId = 0, firstTs = 0, lastId = 0, lastTs = 0;
    uint64_t underruns = 0;
    uint64_t lost = 0;
    // Where frames went missing: when (seconds after the clocks started), after how many
    // frames, and how many.
    struct Gap {
        double at;
        int after;
        uint64_t frames;
    };
    std::vector<Gap> gaps;
};
constexpr size_t kGapsShown = 4;

// The figures a run prints on its last line, "host_grab_bench figures: key=value ...".
constexpr const char* kFiguresTag = "host_grab_bench figures:";

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 != 0 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Median, lowest and highest of one figure over the runs of one camera count.
std::string Spread(const std::vector<Figures>& runs, const std::string& key, int decimals) {
    std::vector<double> v;
    for (const Figures& f : runs)
        if (auto it = f.find(key); it != f.end()) v.push_back(it->second);
    if (v.empty()) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, Median(v), decimals,
                  *std::min_element(v.begin(), v.end()), decimals,
                  *std::max_element(v.begin(), v.end()));
    return text;
}

// Runs each camera count of the list in a process of its own, the list `repeat` times over,
// and compares the counts' CPU per frame.
int CompareCounts(const char* self, const std::string& counts, int repeat,
                  const std::string& rest) {
    std::vector<std::string> list;
    for (size_t at = 0; at <= counts.size();) {
        const size_t comma = counts.find(',', at);
        list.push_back(counts.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? counts.size() + 1 : comma + 1;
    }
    std::map<std::string, std::vector<Figures>> runs;
    int rc = 0;
    for (int r = 1; r <= repeat; ++r) {
        for (const std::string& n : list) {
            const std::string cmd = std::string(self) + rest + " --cameras " + n;
            FILE* out = popen(cmd.c_str(), "r");
            if (out == nullptr) return 1;
            char line[1024];
            Figures f;
            while (std::fgets(line, sizeof line, out) != nullptr) {
                std::fputs(line, stdout);
                if (std::strncmp(line, kFiguresTag, std::strlen(kFiguresTag)) == 0)
                    f = ParseFigures(line + std::strlen(kFiguresTag));
            }
            if (pclose(out) != 0) rc = 1;
            std::fflush(stdout);
            if (f.empty()) {
                std::printf("run %d, %s camera(s): no figures\n", r, n.c_str());
                continue;
            }
            runs[n].push_back(f);
        }
    }
    std::printf(
        "\nhost_grab_bench summary, %d run(s) per count, interleaved; median (lowest-"
        "highest); CPU of this process only (producer and consumers), per frame "
        "delivered:\n",
        repeat);
    for (const std::string& n : list) {
        const auto& v = runs[n];
        std::printf(
            "%s camera(s): CPU %s ms, complete %s %%, camera rate %s frames/s, sent %s "
            "frames/s, %s ms apart at the 99th percentile\n",
            n.c_str(), Spread(v, "cpu_ms", 3).c_str(), Spread(v, "complete", 2).c_str(),
            Spread(v, "camera_fps", 1).c_str(), Spread(v, "sent_fps", 1).c_str(),
            Spread(v, "sent_p99_ms", 1).c_str());
        for (int c = 0; c < kClasses; ++c) {
            const std::string k = kClassNames[c];
            std::printf("  %-8s CPU %s ms (system %s), wake-ups %s, preempted %s\n", k.c_str(),
                        Spread(v, k + "_ms", 3).c_str(), Spread(v, k + "_system_ms", 3).c_str(),
                        Spread(v, k + "_woken", 2).c_str(), Spread(v, k + "_preempted", 2).c_str());
        }
    }
    // The ratio of the medians, and the ratio of each run to the first count's run of the same
    // round (neighbours in time, so under the same load).
    const auto& base = runs[list.front()];
    for (size_t i = 1; i < list.size(); ++i) {
        const auto& v = runs[list[i]];
        std::vector<double> a, b, pairs;
        for (const Figures& f : v)
            a.push_back(f.at("cpu_ms"));
        for (const Figures& f : base)
            b.push_back(f.at("cpu_ms"));
        for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
            pairs.push_back(a[k] / b[k]);
        if (a.empty() || b.empty()) continue;
        std::printf(
            "CPU per frame: %s cameras %.3f ms, %s camera(s) %.3f ms (medians): %.2f x; "
            "round by round %.2f x (%.2f-%.2f)\n",
            list[i].c_str(), Median(a), list.front().c_str(), Median(b), Median(a) / Median(b),
            Median(pairs), *std::min_element(pairs.begin(), pairs.end()),
            *std::max_element(pairs.begin(), pairs.end()));
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string counts = "1", rest, loss = "0", linkMbps = "1000", cti = RG_CTI,
                cameraCpus = "auto";
    bool lossResends = false;
    int buffers = 8, repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--cameras" && value)
            counts = argv[++i];
        else if (a == "--loss" && value)
            loss = argv[++i];
        else if (a == "--link-mbps" && value)
            linkMbps = argv[++i];
        else if (a == "--cti" && value)
            cti = argv[++i];
        else if (a == "--camera-cpus" && value)
            cameraCpus = argv[++i];
        else if (a == "--buffers" && value)
            buffers = std::atoi(argv[++i]);
        else if (a == "--repeat" && value)
            repeat = std::atoi(argv[++i]);
        else if (a == "--loss-resends")
            lossResends = true;
        else if (a.rfind("--", 0) != 0)
            positional.push_back(a);
        else {
            std::fprintf(stderr,
                         "usage: host_grab_bench [FRAMES] [WIDTH HEIGHT] [--cameras N[,N...]] "
                         "[--repeat R] [--loss P] [--loss-resends] [--link-mbps M] "
                         "[--buffers N] [--cti PATH] [--camera-cpus auto|shared|LIST]\n");
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cameras" || a == "--repeat")
            ++i;
        else
            rest += " " + a;
    }
    if (repeat < 1) {
        std::fprintf(stderr, "host_grab_bench: bad repeat\n");
        return 2;
    }
    if (counts.find(',') != std::string::npos || repeat > 1)
        return CompareCounts(argv[0], counts, repeat, rest);
    const int frames = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 300;
    const std::string width = positional.size() > 2 ? positional[1] : "640";
    const std::string height = positional.size() > 2 ? positional[2] : "480";
    const int cameras = std::atoi(counts.c_str());
    if (frames <= 0 || cameras < 1 || cameras > 8 || buffers < 1) {
        std::fprintf(stderr, "host_grab_bench: bad frames, cameras (1-8) or buffers\n");
        return 2;
    }
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "host_grab_bench: no namespace rig: %s\n", why.c_str());
        return 1;
    }
    CpuSplit cpus;
    if (!SplitCpus(cameraCpus, cpus)) {
        std::fprintf(stderr, "host_grab_bench: bad camera CPUs: %s\n", cameraCpus.c_str());
        return 2;
    }
    grabbertest::CamsimRig rig("rg16b", "10.16.99.0/24", cameras);
    if (!rig.Ok()) return 1;
    std::vector<Camera> cams(static_cast<size_t>(cameras));
    char logDir[] = "/tmp/host_grab_bench.XXXXXX";
    if (mkdtemp(logDir) == nullptr) return 1;
    std::vector<std::string> sendLogs;
    for (int k = 0; k < cameras; ++k) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "CS%06d", k + 1);
        cams[k].serial = serial;
        // Each camera is hardware of its own on a real rig: here it runs at a real-time
        // priority (below the producer's threads and the consumers), so other work on the
        // machine does not hold its pace back.
        std::vector<std::string> args;
        if (!cpus.cameras.empty()) args = {"taskset", "-c", cpus.cameras};
        args.insert(args.end(), {"chrt", "--fifo", kCameraPriority, RG_CAMSIM, "--frame-rate", "0",
                                 "--link-mbps", linkMbps, "--width", width, "--height", height,
                                 "--serial", serial, "--loss", loss});
        if (lossResends) args.push_back("--loss-resends");
        sendLogs.push_back(std::string(logDir) + "/" + serial);
        args.push_back("--send-log");
        args.push_back(sendLogs.back());
        rig.StartInCamera(k, args);
    }
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;
    // Every thread of the producer and the consumers starts from here and inherits the set.
    if (!cpus.cameras.empty() && sched_setaffinity(0, sizeof cpus.producer, &cpus.producer) != 0) {
        std::perror("host_grab_bench: sched_setaffinity");
        return 1;
    }

    rgbench::CtiConsumer gentl;
    if (!gentl.Load(cti.c_str(), "host_grab_bench") ||
        gentl.OpenAndDiscover(uint32_t(cameras), "host_grab_bench") < uint32_t(cameras))
        return 1;
    IF_HANDLE iface = gentl.iface;
    char id[256] = {};
    size_t size = sizeof id;
    INFO_DATATYPE type = 0;
    for (int k = 0; k < cameras; ++k) {
        Camera& c = cams[k];
        size = sizeof id;
        if (gentl.IFGetDeviceID(iface, uint32_t(k), id, &size) ||
            gentl.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &c.dev) ||
            gentl.DevGetPort(c.dev, &c.port) || gentl.DevOpenDataStream(c.dev, "Stream0", &c.ds)) {
            std::fprintf(stderr, "host_grab_bench: camera %d not opened\n", k);
            return 1;
        }
        size_t payload = 0;
        size = sizeof payload;
        (void)gentl.DSGetInfo(c.ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
        for (int i = 0; i < buffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            if (gentl.DSAllocAndAnnounceBuffer(c.ds, payload, nullptr, &h) ||
                gentl.DSQueueBuffer(c.ds, h))
                return 1;
        }
        (void)gentl.GCRegisterEvent(c.ds, EVENT_NEW_BUFFER, &c.event);
        if (gentl.DSStartAcquisition(c.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 1;
        uint32_t one = 1;
        size = 4;
        (void)gentl.GCWritePort(c.port, 0x01000100, &one, &size);  // AcquisitionStart
    }

    // Each camera's consumer takes its frames on a thread of its own, as an application would.
    auto next = [&](Camera& c, uint64_t& frameId, uint64_t& timestamp, uint64_t timeoutMs = 10000) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (gentl.EventGetData(c.event, &data, &n, timeoutMs) != GC_ERR_SUCCESS) return false;
        INFO_DATATYPE t = 0;
        n = sizeof frameId;
        (void)gentl.DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &t, &frameId, &n);
        n = sizeof timestamp;
        (void)gentl.DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &t, &timestamp,
                                    &n);
        bool8_t incomplete = 0;
        n = sizeof incomplete;
        (void)gentl.DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &t,
                                    &incomplete, &n);
        if (incomplete) ++c.incomplete;
        return gentl.DSQueueBuffer(c.ds, data.BufferHandle) == GC_ERR_SUCCESS;
    };
    std::atomic<int> ready{0};
    std::atomic<bool> started{false};
    double t0 = 0, c0 = 0, t1 = 0, c1 = 0;
    long w0 = 0, w1 = 0;
    std::map<long, ThreadSample> threads0, threads1;
    int finished = 0;
    std::condition_variable measured;
    std::mutex consumerLock;
    std::set<long> consumerIds;
    std::vector<std::thread> consumers;
    for (Camera& c : cams)
        consumers.emplace_back([&, cam = &c] {
            {
                std::lock_guard<std::mutex> g(consumerLock);
                consumerIds.insert(long(gettid()));
            }
            // An application that must take every frame of its camera on a busy machine: a
            // consumer held off for a moment leaves the producer no buffer to fill.
            sched_param priority{};
            priority.sched_priority = kConsumerPriority;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0)
                std::fprintf(stderr, "host_grab_bench: consumer runs at the normal priority\n");
            // Warm-up for a second: the frames queued since the camera started (the cameras
            // open one after the other) leave, and every consumer runs before the clocks start.
            uint64_t id = 0, ts = 0;
            const double until = Now() + 1.0;
            while (Now() < until && next(*cam, id, ts)) {
            }
            if (++ready == cameras) {
                threads0 = SampleThreads();
                t0 = Now();
                c0 = CpuSeconds();
                w0 = Waits();
                started = true;
            }
            // Until the last consumer has warmed up (a camera opened last may send its first
            // frame late), this one goes on taking its frames: one that waited with all its
            // buffers filled would lose frames just before the clocks start, and they would
            // count as lost.
            while (!started.load())
                if (!next(*cam, id, ts, 20) && !started.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cam->incomplete = 0;
            // Frames lost: the gaps between the ids of the frames delivered.
            if (next(*cam, cam->firstId, cam->firstTs)) {
                uint64_t previous = cam->firstId;
                while (cam->got < frames && next(*cam, cam->lastId, cam->lastTs)) {
                    ++cam->got;
                    // 16-bit block ids go from 65535 to 1.
                    const uint64_t step = cam->lastId > previous ? cam->lastId - previous
                                                                 : cam->lastId + 65535 - previous;
                    cam->lost += step - 1;
                    if (step > 1 && cam->gaps.size() < kGapsShown)
                        cam->gaps.push_back({Now() - t0, cam->got, step - 1});
                    previous = cam->lastId;
                }
            }
            // The last consumer to finish stops the clocks while every consumer thread still
            // exists (a thread that has ended leaves no figures); the others wait for it
            // without waking.
            std::unique_lock<std::mutex> g(consumerLock);
            if (++finished == cameras) {
                t1 = Now();
                c1 = CpuSeconds();
                w1 = Waits();
                threads1 = SampleThreads();
                measured.notify_all();
            }
            measured.wait(g, [&] { return finished == cameras; });
        });
    for (auto& t : consumers)
        t.join();
    const Split split = SplitByClass(threads0, threads1, consumerIds);
    for (Camera& c : cams) {
        size = sizeof c.underruns;
        (void)gentl.DSGetInfo(c.ds, STREAM_INFO_NUM_UNDERRUN, &type, &c.underruns, &size);
        (void)gentl.DSStopAcquisition(c.ds, ACQ_STOP_FLAGS_DEFAULT);
    }
    gentl.Close();

    const double seconds = t1 - t0;
    int all = 0, allIncomplete = 0;
    double allLost = 0, cameraFps = 0, sentFps = 0, sentP99 = 0;
    for (size_t k = 0; k < cams.size(); ++k) {
        const Camera& c = cams[k];
        const uint64_t made = c.got + c.lost;
        const double cameraSeconds = double(c.lastTs - c.firstTs) * 1e-9;  // camsim ticks 1 GHz
        const double lost = double(c.lost);
        const double rate = cameraSeconds > 0 ? made / cameraSeconds : 0.0;
        const Sent sentLog = FramesSent(sendLogs[k], t0, t1);
        const double sent = double(sentLog.frames) / seconds;
        std::printf(
            "host_grab_bench %sx%s %s: %d frames in %.2f s: %.1f frames/s delivered, camera "
            "%.1f frames/s (sent %.1f frames/s, %.1f/%.1f ms apart p50/p99), %.0f lost, %d "
            "incomplete (%llu grabber "
            "underruns)\n",
            width.c_str(), height.c_str(), c.serial.c_str(), c.got, seconds, c.got / seconds, rate,
            sent, sentLog.intervalP50, sentLog.intervalP99, lost, c.incomplete,
            static_cast<unsigned long long>(c.underruns));
        for (const Camera::Gap& g : c.gaps)
            std::printf("host_grab_bench %s: %llu frame(s) missing at %.3f s (after frame %d)\n",
                        c.serial.c_str(), static_cast<unsigned long long>(g.frames), g.at, g.after);
        std::remove(sendLogs[k].c_str());
        cameraFps += rate / cameras;
        sentFps += sent / cameras;
        sentP99 = std::max(sentP99, sentLog.intervalP99);
        all += c.got;
        allIncomplete += c.incomplete;
        allLost += lost;
    }
    std::printf(
        "host_grab_bench all cameras: %d camera(s), %d frames, %.0f lost, %d incomplete, "
        "%.2f %% complete, CPU %.3f ms per frame (%.0f %% of one core), %.1f waits per frame, "
        "loss %s%s, %s Mbit/s\n",
        cameras, all, allLost, allIncomplete,
        all + allLost > 0 ? 100.0 * (all - allIncomplete) / (all + allLost) : 0.0,
        1e3 * (c1 - c0) / all, 100.0 * (c1 - c0) / seconds, double(w1 - w0) / all, loss.c_str(),
        lossResends ? " (resends too)" : "", linkMbps.c_str());
    std::printf(
        "host_grab_bench CPUs: %s\n",
        cpus.cameras.empty()
            ? "cameras, producer and consumers share them all"
            : ("cameras on " + cpus.cameras + ", producer and consumers on the others").c_str());
    rmdir(logDir);
    const double complete = all + allLost > 0 ? 100.0 * (all - allIncomplete) / (all + allLost) : 0;
    std::string figures = std::string(kFiguresTag) + " cameras=" + std::to_string(cameras);
    auto add = [&figures](const std::string& key, double value) {
        char text[64];
        std::snprintf(text, sizeof text, " %s=%.4f", key.c_str(), value);
        figures += text;
    };
    add("cpu_ms", 1e3 * (c1 - c0) / all);
    add("complete", complete);
    add("camera_fps", cameraFps);
    add("sent_fps", sentFps);
    add("sent_p99_ms", sentP99);
    for (int c = 0; c < kClasses; ++c) {
        const ThreadSample& t = split.sum[c];
        std::printf(
            "host_grab_bench %-8s %2d thread(s): CPU %.3f ms (system %.3f), %.2f wake-ups, %.2f "
            "preempted per frame\n",
            kClassNames[c], split.threads[c], 1e-6 * t.cpuNs / all, 1e-6 * t.systemNs / all,
            double(t.woken) / all, double(t.preempted) / all);
        add(std::string(kClassNames[c]) + "_ms", 1e-6 * t.cpuNs / all);
        add(std::string(kClassNames[c]) + "_system_ms", 1e-6 * t.systemNs / all);
        add(std::string(kClassNames[c]) + "_woken", double(t.woken) / all);
        add(std::string(kClassNames[c]) + "_preempted", double(t.preempted) / all);
    }
    std::printf("%s\n", figures.c_str());
    return all == frames * cameras ? 0 : 1;
}
