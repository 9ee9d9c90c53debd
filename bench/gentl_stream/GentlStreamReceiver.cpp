// Raw frames of the first camera found, through the producer's exported functions: a GigE
// Vision data stream with consumer buffers, each frame taken with EventGetData, its infos read
// and its buffer queued again, as a consumer does.
//
//   gentl_stream_receiver FRAMES
//
// Prints one line like gvsp_receiver's: delivered frames/s, the camera's frames/s (from the
// buffers' timestamps), MB/s of complete frames, complete %, resend requests and CPU seconds
// of this process per GB received.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "GenTL.h"
#include "GevTestSystem.h"
#include "gev/StreamRegistersGEV.h"

namespace reg = rg::gev::streamreg;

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
int Fail(const char* what, GC_ERROR rc) {
    std::fprintf(stderr, "gentl_stream_receiver: %s failed: %d\n", what, rc);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gentl_stream_receiver FRAMES\n");
        return 2;
    }
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[1]));
    constexpr size_t kPayload = 640 * 960 * 2;  // Mono16: range rows, then intensity rows
    constexpr int kBuffers = 16;
    gevtest::InstallGevTestSystem();
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    GC_ERROR rc;
    if ((rc = GCInitLib()) != GC_ERR_SUCCESS) return Fail("GCInitLib", rc);
    if ((rc = TLOpen(&tl)) != GC_ERR_SUCCESS) return Fail("TLOpen", rc);
    if ((rc = TLUpdateInterfaceList(tl, nullptr, 0)) != GC_ERR_SUCCESS) return Fail("list", rc);
    if ((rc = TLOpenInterface(tl, "GEV0", &iface)) != GC_ERR_SUCCESS) return Fail("IF", rc);
    uint32_t devices = 0;
    for (int i = 0; i < 40 && devices == 0; ++i) {
        IFUpdateDeviceList(iface, nullptr, 300);
        IFGetNumDevices(iface, &devices);
    }
    if (devices == 0) return Fail("discovery", GC_ERR_NOT_AVAILABLE);
    char id[256] = {};
    size_t size = sizeof id;
    IFGetDeviceID(iface, 0, id, &size);
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    PORT_HANDLE port = nullptr;
    if ((rc = IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev)) != GC_ERR_SUCCESS)
        return Fail("IFOpenDevice", rc);
    DevGetPort(dev, &port);
    if ((rc = DevOpenDataStream(dev, "Stream0", &ds)) != GC_ERR_SUCCESS)
        return Fail("DevOpenDataStream", rc);
    // The receive buffer gvsp_receiver asks for as well.
    uint32_t kb = 8192;
    size = sizeof kb;
    GCWritePort(ds, reg::kSocketBufferSize, &kb, &size);
    for (int i = 0; i < kBuffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        if ((rc = DSAllocAndAnnounceBuffer(ds, kPayload, nullptr, &h)) != GC_ERR_SUCCESS)
            return Fail("announce", rc);
        if ((rc = DSQueueBuffer(ds, h)) != GC_ERR_SUCCESS) return Fail("queue", rc);
    }
    EVENT_HANDLE event = nullptr;
    if ((rc = GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event)) != GC_ERR_SUCCESS)
        return Fail("event", rc);
    if ((rc = DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) != GC_ERR_SUCCESS)
        return Fail("start", rc);
    uint32_t one = 1;
    size = sizeof one;
    const double cpu0 = CpuSeconds();
    GCWritePort(port, 0x01000100, &one, &size);  // AcquisitionStart (little-endian)

    uint32_t total = 0, complete = 0, stamped = 0;
    uint64_t firstStamp = 0, lastStamp = 0;
    double first = 0, last = 0;
    while (total < frames) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if ((rc = EventGetData(event, &data, &size, 120000)) != GC_ERR_SUCCESS) break;
        last = Now();
        if (total++ == 0) first = last;
        INFO_DATATYPE type = 0;
        bool8_t incomplete = 1;
        uint64_t stamp = 0;
        size = sizeof incomplete;
        DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                        &size);
        size = sizeof stamp;
        if (DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &type, &stamp, &size) ==
            GC_ERR_SUCCESS) {
            lastStamp = stamp;
            if (stamped++ == 0) firstStamp = stamp;
        }
        complete += incomplete == 0;
        DSQueueBuffer(ds, data.BufferHandle);
    }
    const double cpu = CpuSeconds() - cpu0;
    size = sizeof one;
    GCWritePort(port, 0x01000108, &one, &size);  // AcquisitionStop
    uint64_t requests = 0;
    size = sizeof requests;
    GCReadPort(ds, reg::kResendRequestCount, &requests, &size);
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    DSClose(ds);
    DevClose(dev);
    GCCloseLib();

    const double span = last - first;
    const double gb = double(complete) * kPayload / 1e9;
    const double cameraSpan = double(lastStamp - firstStamp) / 1e9;  // camsim ticks: 1 GHz
    std::printf(
        "gentl-exports  frames=%u fps=%.1f camera_fps=%.1f MB/s=%.1f complete=%.2f%% "
        "resend_requests=%llu cpu_s_per_GB=%.3f\n",
        total, total > 1 ? (total - 1) / span : 0.0,
        cameraSpan > 0 ? (stamped - 1) / cameraSpan : 0.0,
        total > 1 && complete > 0 ? (complete - 1) * double(kPayload) / span / 1e6 : 0.0,
        total ? 100.0 * complete / total : 0.0, static_cast<unsigned long long>(requests),
        gb > 0 ? cpu / gb : 0.0);
    return total == frames ? 0 : 1;
}
