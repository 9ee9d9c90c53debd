// A GenTL consumer at the simulated camera's full rate through rangegate.cti: frames/s
// delivered as point clouds, the camera's own rate (from the frame timestamps), frames lost,
// and the CPU time of the whole process (receive thread, grab thread, consumer) per frame.
//
//   host_grab_bench [FRAMES] [WIDTH HEIGHT]     (root: it builds a namespace rig)

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CamsimRig.h"
#include "GenTL.h"
#include "NetnsRig.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec * 1e-6;
}
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string width = argc > 3 ? argv[2] : "640";
    const std::string height = argc > 3 ? argv[3] : "480";
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "host_grab_bench: no namespace rig: %s\n", why.c_str());
        return 1;
    }
    grabbertest::CamsimRig rig("rg16b", "10.16.99.0/24", 1);
    if (!rig.Ok()) return 1;
    rig.StartInCamera(0, {RG_CAMSIM, "--frame-rate", "0", "--width", width, "--height", height});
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
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    char id[256] = {};
    size_t size = sizeof id;
    if (GCInitLib() || TLOpen(&tl) || TLUpdateInterfaceList(tl, nullptr, 0) ||
        TLGetInterfaceID(tl, 0, id, &size) || TLOpenInterface(tl, id, &iface)) {
        std::fprintf(stderr, "host_grab_bench: producer does not open\n");
        return 1;
    }
    uint32_t devices = 0;
    for (int i = 0; i < 40 && devices == 0; ++i) {
        (void)IFUpdateDeviceList(iface, nullptr, 300);
        (void)IFGetNumDevices(iface, &devices);
    }
    size = sizeof id;
    if (devices == 0 || IFGetDeviceID(iface, 0, id, &size) ||
        IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev) || DevGetPort(dev, &port) ||
        DevOpenDataStream(dev, "Stream0", &ds)) {
        std::fprintf(stderr, "host_grab_bench: camera not opened\n");
        return 1;
    }
    size_t payload = 0;
    size = sizeof payload;
    INFO_DATATYPE type = 0;
    (void)DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
    for (int i = 0; i < 8; ++i) {
        BUFFER_HANDLE h = nullptr;
        if (DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h) || DSQueueBuffer(ds, h)) return 1;
    }
    (void)GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event);
    if (DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) return 1;
    uint32_t one = 1;
    size = 4;
    (void)GCWritePort(port, 0x01000100, &one, &size);  // AcquisitionStart

    auto next = [&](uint64_t& frameId, uint64_t& timestamp) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (EventGetData(event, &data, &n, 10000) != GC_ERR_SUCCESS) return false;
        n = sizeof frameId;
        (void)DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &n);
        n = sizeof timestamp;
        (void)DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &type, &timestamp, &n);
        return DSQueueBuffer(ds, data.BufferHandle) == GC_ERR_SUCCESS;
    };
    uint64_t firstId = 0, firstTs = 0, lastId = 0, lastTs = 0;
    for (int i = 0; i < 10; ++i)
        next(firstId, firstTs);  // warm up
    const double t0 = Now(), c0 = CpuSeconds();
    int got = 0;
    while (got < frames && next(lastId, lastTs))
        ++got;
    const double t1 = Now(), c1 = CpuSeconds();
    uint64_t underruns = 0;
    size = sizeof underruns;
    (void)DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size);
    (void)DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    (void)GCCloseLib();
    dlclose(lib);

    const double seconds = t1 - t0;
    const double cameraFrames = double(lastId - firstId);
    const double cameraSeconds = double(lastTs - firstTs) * 1e-9;  // camsim ticks 1 GHz
    std::printf(
        "host_grab_bench %sx%s: %d frames in %.2f s: %.1f frames/s delivered, camera "
        "%.1f frames/s, %.0f lost (%llu grabber underruns), CPU %.2f ms per frame (%.0f %% of one "
        "core), "
        "payload %zu bytes\n",
        width.c_str(), height.c_str(), got, seconds, got / seconds,
        cameraSeconds > 0 ? cameraFrames / cameraSeconds : 0.0, cameraFrames - got,
        static_cast<unsigned long long>(underruns), 1e3 * (c1 - c0) / got,
        100.0 * (c1 - c0) / seconds, payload);
    return got == frames ? 0 : 1;
}
