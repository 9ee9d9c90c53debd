// A GenTL consumer at the simulated camera's full rate through rangegate.cti: frames/s
// delivered as point clouds, the camera's own rate (from the frame timestamps), frames lost or
// delivered incomplete, and the CPU time of the whole process (receive threads, grab threads,
// consumers) per frame.
//
//   host_grab_bench [FRAMES] [WIDTH HEIGHT] [--cameras N[,N...]] [--loss P] [--loss-resends]
//                   [--link-mbps M] [--buffers N]          (root: it builds a namespace rig)
//
// --cameras N grabs from N simulated cameras at once (distinct serials, one consumer thread
// each); a list runs each count in turn, each in a process of its own, and closes with the CPU
// per frame of each count against the first. --loss, --loss-resends and --link-mbps go to the
// cameras (default: no loss, 1000 Mbit/s, the full rate of Gigabit Ethernet); --buffers is the
// consumer's buffers per stream (default 8).
//
// Priorities (SCHED_FIFO), so that the machine's other work holds back neither the cameras nor
// the consumers: the producer's receive threads 11 and grab threads 10 (its own choice), the
// consumers 8, the cameras 5.

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "CamsimRig.h"
#include "GenTL.h"
#include "NetnsRig.h"

namespace {

using rgbench::CpuSeconds;
using rgbench::Now;

constexpr int kConsumerPriority = 8;
constexpr const char* kCameraPriority = "5";

template <class F>
F Get(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (f == nullptr) {
        std::fprintf(stderr, "host_grab_bench: %s missing\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(f);
}
#define RG_GET(name) auto name = Get<decltype(&::name)>(lib, #name)

// Times the process's threads gave up the CPU, waiting or preempted.
long Waits() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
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
};

// Runs each camera count of the list in a process of its own and compares their CPU per frame.
int CompareCounts(const char* self, const std::string& counts, const std::string& rest) {
    double base = 0;
    int firstCount = 0, rc = 0;
    size_t at = 0;
    while (at <= counts.size()) {
        const size_t comma = counts.find(',', at);
        const std::string n = counts.substr(at, comma == std::string::npos ? comma : comma - at);
        at = comma == std::string::npos ? counts.size() + 1 : comma + 1;
        const std::string cmd = std::string(self) + rest + " --cameras " + n;
        FILE* out = popen(cmd.c_str(), "r");
        if (out == nullptr) return 1;
        char line[512];
        double ms = 0;
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::fputs(line, stdout);
            if (const char* p = std::strstr(line, "all cameras:"); p != nullptr)
                if (const char* c = std::strstr(p, "CPU "); c != nullptr) ms = std::atof(c + 4);
        }
        if (pclose(out) != 0) rc = 1;
        if (firstCount == 0) {
            firstCount = std::atoi(n.c_str());
            base = ms;
        } else if (base > 0 && ms > 0) {
            std::printf("CPU per frame: %s cameras %.2f ms, %d camera(s) %.2f ms: %.2f x\n",
                        n.c_str(), ms, firstCount, base, ms / base);
        }
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string counts = "1", rest, loss = "0", linkMbps = "1000";
    bool lossResends = false;
    int buffers = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--cameras" && value)
            counts = argv[++i];
        else if (a == "--loss" && value)
            loss = argv[++i];
        else if (a == "--link-mbps" && value)
            linkMbps = argv[++i];
        else if (a == "--buffers" && value)
            buffers = std::atoi(argv[++i]);
        else if (a == "--loss-resends")
            lossResends = true;
        else if (a.rfind("--", 0) != 0)
            positional.push_back(a);
        else {
            std::fprintf(stderr,
                         "usage: host_grab_bench [FRAMES] [WIDTH HEIGHT] [--cameras N[,N...]] "
                         "[--loss P] [--loss-resends] [--link-mbps M] [--buffers N]\n");
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cameras")
            ++i;
        else
            rest += std::string(" ") + argv[i];
    }
    if (counts.find(',') != std::string::npos) return CompareCounts(argv[0], counts, rest);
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
    grabbertest::CamsimRig rig("rg16b", "10.16.99.0/24", cameras);
    if (!rig.Ok()) return 1;
    std::vector<Camera> cams(static_cast<size_t>(cameras));
    for (int k = 0; k < cameras; ++k) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "CS%06d", k + 1);
        cams[k].serial = serial;
        // Each camera is hardware of its own on a real rig: here it runs at a real-time
        // priority (below the producer's threads and the consumers), so other work on the
        // machine does not hold its pace back.
        std::vector<std::string> args = {"chrt",         "--fifo", kCameraPriority, RG_CAMSIM,
                                         "--frame-rate", "0",      "--link-mbps",   linkMbps,
                                         "--width",      width,    "--height",      height,
                                         "--serial",     serial,   "--loss",        loss};
        if (lossResends) args.push_back("--loss-resends");
        rig.StartInCamera(k, args);
    }
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;

    void* lib = dlopen(RG_CTI, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "host_grab_bench: %s\n", dlerror());
        return 1;
    }
    RG_GET(GCInitLib);
    RG_GET(GCCloseLib);
    RG_GET(TLOpen);
    RG_GET(TLUpdateInterfaceList);
    RG_GET(TLGetInterfaceID);
    RG_GET(TLOpenInterface);
    RG_GET(IFUpdateDeviceList);
    RG_GET(IFGetNumDevices);
    RG_GET(IFGetDeviceID);
    RG_GET(IFOpenDevice);
    RG_GET(DevGetPort);
    RG_GET(DevOpenDataStream);
    RG_GET(DSGetInfo);
    RG_GET(DSAllocAndAnnounceBuffer);
    RG_GET(DSQueueBuffer);
    RG_GET(DSStartAcquisition);
    RG_GET(DSStopAcquisition);
    RG_GET(DSGetBufferInfo);
    RG_GET(GCRegisterEvent);
    RG_GET(EventGetData);
    RG_GET(GCWritePort);

    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    char id[256] = {};
    size_t size = sizeof id;
    if (GCInitLib() || TLOpen(&tl) || TLUpdateInterfaceList(tl, nullptr, 0) ||
        TLGetInterfaceID(tl, 0, id, &size) || TLOpenInterface(tl, id, &iface)) {
        std::fprintf(stderr, "host_grab_bench: producer does not open\n");
        return 1;
    }
    uint32_t devices = 0;
    for (int i = 0; i < 40 && devices < uint32_t(cameras); ++i) {
        (void)IFUpdateDeviceList(iface, nullptr, 300);
        (void)IFGetNumDevices(iface, &devices);
    }
    if (devices < uint32_t(cameras)) {
        std::fprintf(stderr, "host_grab_bench: %u of %d cameras found\n", devices, cameras);
        return 1;
    }
    INFO_DATATYPE type = 0;
    for (int k = 0; k < cameras; ++k) {
        Camera& c = cams[k];
        size = sizeof id;
        if (IFGetDeviceID(iface, uint32_t(k), id, &size) ||
            IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &c.dev) || DevGetPort(c.dev, &c.port) ||
            DevOpenDataStream(c.dev, "Stream0", &c.ds)) {
            std::fprintf(stderr, "host_grab_bench: camera %d not opened\n", k);
            return 1;
        }
        size_t payload = 0;
        size = sizeof payload;
        (void)DSGetInfo(c.ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
        for (int i = 0; i < buffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            if (DSAllocAndAnnounceBuffer(c.ds, payload, nullptr, &h) || DSQueueBuffer(c.ds, h))
                return 1;
        }
        (void)GCRegisterEvent(c.ds, EVENT_NEW_BUFFER, &c.event);
        if (DSStartAcquisition(c.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 1;
        uint32_t one = 1;
        size = 4;
        (void)GCWritePort(c.port, 0x01000100, &one, &size);  // AcquisitionStart
    }

    // Each camera's consumer takes its frames on a thread of its own, as an application would.
    auto next = [&](Camera& c, uint64_t& frameId, uint64_t& timestamp) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (EventGetData(c.event, &data, &n, 10000) != GC_ERR_SUCCESS) return false;
        INFO_DATATYPE t = 0;
        n = sizeof frameId;
        (void)DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &t, &frameId, &n);
        n = sizeof timestamp;
        (void)DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &t, &timestamp, &n);
        bool8_t incomplete = 0;
        n = sizeof incomplete;
        (void)DSGetBufferInfo(c.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &t, &incomplete,
                              &n);
        if (incomplete) ++c.incomplete;
        return DSQueueBuffer(c.ds, data.BufferHandle) == GC_ERR_SUCCESS;
    };
    std::atomic<int> ready{0};
    double t0 = 0, c0 = 0;
    long w0 = 0;
    std::vector<std::thread> consumers;
    for (Camera& c : cams)
        consumers.emplace_back([&, cam = &c] {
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
                t0 = Now();
                c0 = CpuSeconds();
                w0 = Waits();
            }
            // Sleeps rather than yields: a real-time thread that yields keeps its CPU.
            while (ready.load() < cameras)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            cam->incomplete = 0;
            // Frames lost: the gaps between the ids of the frames delivered.
            if (!next(*cam, cam->firstId, cam->firstTs)) return;
            uint64_t previous = cam->firstId;
            while (cam->got < frames && next(*cam, cam->lastId, cam->lastTs)) {
                ++cam->got;
                // 16-bit block ids go from 65535 to 1.
                const uint64_t step = cam->lastId > previous ? cam->lastId - previous
                                                             : cam->lastId + 65535 - previous;
                cam->lost += step - 1;
                previous = cam->lastId;
            }
        });
    for (auto& t : consumers)
        t.join();
    const double t1 = Now(), c1 = CpuSeconds();
    const long w1 = Waits();
    for (Camera& c : cams) {
        size = sizeof c.underruns;
        (void)DSGetInfo(c.ds, STREAM_INFO_NUM_UNDERRUN, &type, &c.underruns, &size);
        (void)DSStopAcquisition(c.ds, ACQ_STOP_FLAGS_DEFAULT);
    }
    (void)GCCloseLib();
    dlclose(lib);

    const double seconds = t1 - t0;
    int all = 0, allIncomplete = 0;
    double allLost = 0;
    for (const Camera& c : cams) {
        const uint64_t made = c.got + c.lost;
        const double cameraSeconds = double(c.lastTs - c.firstTs) * 1e-9;  // camsim ticks 1 GHz
        const double lost = double(c.lost);
        std::printf(
            "host_grab_bench %sx%s %s: %d frames in %.2f s: %.1f frames/s delivered, camera "
            "%.1f frames/s, %.0f lost, %d incomplete (%llu grabber underruns)\n",
            width.c_str(), height.c_str(), c.serial.c_str(), c.got, seconds, c.got / seconds,
            cameraSeconds > 0 ? made / cameraSeconds : 0.0, lost, c.incomplete,
            static_cast<unsigned long long>(c.underruns));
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
    return all == frames * cameras ? 0 : 1;
}
