// The stream as a GenTL consumer gets it from rangegate.cti: the producer file named on the
// command line is loaded with dlopen (no search, no variable consulted), its first camera found
// is opened through the host layer as any consumer opens it, and each frame of its data stream
// is taken with EventGetData, its infos read and its buffer queued again. What is measured is
// the whole host path: the socket grabber, the grab thread that turns each raw frame into
// points and intensity in the consumer's buffer, and the consumer's calls.
//
//   cti_receiver CTI FRAMES [--socket-buffer-kb N] [--send-log FILE] [--buffers N]
//
// Prints the same line as the other receivers: frames/s delivered and made by the camera over
// one window of the camera's clock (bench_gvsp.h), MB/s of complete frames (raw bytes as
// received, 1,228,800 a frame, so that it compares with the others), complete % of the frames
// delivered and of the frames made, resend counts, CPU seconds of this process per GB of
// complete raw frames, delivery latency p50/p99 (with the camera's --send-log), underruns (frames
// that found no buffer, in the grabber or in the host stream's hold), the stream socket's buffer
// as the kernel reports it, its drops, the highest thread priority, and the file actually
// loaded (cti=).
// The consumer checks no byte: its buffers hold points, not the camera's pattern.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "GenTL.h"
#include "bench_gvsp.h"

namespace {

// The data stream's own registers (little-endian), as its node map names them.
constexpr uint64_t kResendRequestCount = 0xA28;  // StatisticResendRequestCount_Reg: commands
constexpr uint64_t kResendPacketCount = 0xA30;   // StatisticResendPacketCount_Reg: packets
constexpr uint64_t kSocketBufferSize = 0xA94;    // SocketBufferSize_Reg, kB
// The camera's bootstrap registers (big-endian): timestamp ticks per second.
constexpr uint64_t kTickFrequencyHigh = 0x093C, kTickFrequencyLow = 0x0940;
// The camera's acquisition commands, little-endian as its description declares them.
constexpr uint64_t kAcquisitionStart = 0x01000100, kAcquisitionStop = 0x01000108;
constexpr double kRawFrameBytes = 640 * 960 * 2;  // Mono16: range rows, then intensity rows

void* g_lib = nullptr;

template <class F>
F Get(const char* name) {
    void* f = dlsym(g_lib, name);
    if (f == nullptr) {
        std::fprintf(stderr, "cti_receiver: %s missing\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(f);
}
#define RG_GET(name) const auto name = Get<P##name>(#name)

int Usage() {
    std::fprintf(stderr,
                 "usage: cti_receiver CTI FRAMES [--socket-buffer-kb N] "
                 "[--send-log FILE] [--buffers N]\n");
    return 2;
}

int Fail(const char* what, GC_ERROR rc) {
    std::fprintf(stderr, "cti_receiver: %s failed: %d\n", what, rc);
    return 1;
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const char* cti = argv[1];
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[2]));
    uint32_t kb = 8192;  // the receive buffer the other receivers ask for as well
    int buffers = 16;    // as the other receivers have
    const char* sendLog = nullptr;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--socket-buffer-kb")
            kb = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--send-log")
            sendLog = argv[++i];
        else if (a == "--buffers")
            buffers = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (frames == 0 || buffers < 1 || std::strchr(cti, '/') == nullptr) return Usage();
    // A path with a slash: dlopen takes that file, never one found by a search.
    g_lib = dlopen(cti, RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        std::fprintf(stderr, "cti_receiver: %s\n", dlerror());
        return 1;
    }
    RG_GET(GCInitLib);
    RG_GET(GCCloseLib);
    RG_GET(TLOpen);
    RG_GET(TLClose);
    RG_GET(TLUpdateInterfaceList);
    RG_GET(TLGetNumInterfaces);
    RG_GET(TLGetInterfaceID);
    RG_GET(TLOpenInterface);
    RG_GET(IFUpdateDeviceList);
    RG_GET(IFGetNumDevices);
    RG_GET(IFGetDeviceID);
    RG_GET(IFOpenDevice);
    RG_GET(DevGetPort);
    RG_GET(DevOpenDataStream);
    RG_GET(DevClose);
    RG_GET(DSGetInfo);
    RG_GET(DSAllocAndAnnounceBuffer);
    RG_GET(DSQueueBuffer);
    RG_GET(DSStartAcquisition);
    RG_GET(DSStopAcquisition);
    RG_GET(DSGetBufferInfo);
    RG_GET(DSClose);
    RG_GET(GCRegisterEvent);
    RG_GET(EventGetData);
    RG_GET(GCReadPort);
    RG_GET(GCWritePort);
    // The file the functions come from, resolved: what was actually loaded.
    Dl_info where{};
    const char* loaded = dladdr(reinterpret_cast<void*>(GCInitLib), &where) && where.dli_fname
                             ? where.dli_fname
                             : cti;

    TL_HANDLE tl = nullptr;
    GC_ERROR rc;
    if ((rc = GCInitLib()) != GC_ERR_SUCCESS) return Fail("GCInitLib", rc);
    if ((rc = TLOpen(&tl)) != GC_ERR_SUCCESS) return Fail("TLOpen", rc);
    // The first camera that discovery finds on any interface (cameras need a moment to start).
    std::map<std::string, IF_HANDLE> opened;  // an interface is opened once, then searched again
    DEV_HANDLE dev = nullptr;
    for (int attempt = 0; attempt < 40 && dev == nullptr; ++attempt) {
        uint32_t interfaces = 0;
        if (TLUpdateInterfaceList(tl, nullptr, 0) != GC_ERR_SUCCESS ||
            TLGetNumInterfaces(tl, &interfaces) != GC_ERR_SUCCESS)
            break;
        for (uint32_t k = 0; k < interfaces && dev == nullptr; ++k) {
            char id[256] = {};
            size_t size = sizeof id;
            if (TLGetInterfaceID(tl, k, id, &size) != GC_ERR_SUCCESS) continue;
            IF_HANDLE& iface = opened[id];
            if (iface == nullptr && TLOpenInterface(tl, id, &iface) != GC_ERR_SUCCESS) {
                iface = nullptr;
                continue;
            }
            uint32_t devices = 0;
            if (IFUpdateDeviceList(iface, nullptr, 300) != GC_ERR_SUCCESS ||
                IFGetNumDevices(iface, &devices) != GC_ERR_SUCCESS || devices == 0)
                continue;
            size = sizeof id;
            if ((rc = IFGetDeviceID(iface, 0, id, &size)) != GC_ERR_SUCCESS)
                return Fail("IFGetDeviceID", rc);
            if ((rc = IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev)) != GC_ERR_SUCCESS)
                return Fail("IFOpenDevice", rc);
        }
    }
    if (dev == nullptr) return Fail("discovery", GC_ERR_NOT_AVAILABLE);
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    if ((rc = DevGetPort(dev, &port)) != GC_ERR_SUCCESS) return Fail("DevGetPort", rc);
    if ((rc = DevOpenDataStream(dev, "Stream0", &ds)) != GC_ERR_SUCCESS)
        return Fail("DevOpenDataStream", rc);
    size_t size = sizeof kb;
    if ((rc = GCWritePort(ds, kSocketBufferSize, &kb, &size)) != GC_ERR_SUCCESS)
        return Fail("the socket buffer size", rc);
    uint8_t tick[4] = {};
    uint64_t ticksHigh = 0;
    double ticksPerSecond = 1e9;
    size = 4;
    if (GCReadPort(port, kTickFrequencyHigh, tick, &size) == GC_ERR_SUCCESS) {
        ticksHigh = Be32(tick);
        size = 4;
        if (GCReadPort(port, kTickFrequencyLow, tick, &size) == GC_ERR_SUCCESS &&
            (ticksHigh << 32 | Be32(tick)) != 0)
            ticksPerSecond = double(ticksHigh << 32 | Be32(tick));
    }
    size_t payload = 0;
    INFO_DATATYPE type = 0;
    size = sizeof payload;
    if ((rc = DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size)) != GC_ERR_SUCCESS)
        return Fail("the payload size", rc);
    for (int i = 0; i < buffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        if ((rc = DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h)) != GC_ERR_SUCCESS)
            return Fail("announce", rc);
        if ((rc = DSQueueBuffer(ds, h)) != GC_ERR_SUCCESS) return Fail("queue", rc);
    }
    EVENT_HANDLE event = nullptr;
    if ((rc = GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event)) != GC_ERR_SUCCESS)
        return Fail("event", rc);
    if ((rc = DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) != GC_ERR_SUCCESS)
        return Fail("start", rc);
    // The acquisition starts on the camera after the stream is ready, as a consumer does it.
    const uint32_t one = 1;
    size = sizeof one;
    const double cpu0 = bench_process_cpu_s();
    const long waits0 = bench_process_waits();
    if ((rc = GCWritePort(port, kAcquisitionStart, &one, &size)) != GC_ERR_SUCCESS)
        return Fail("AcquisitionStart", rc);

    bench_rates rates{};
    bench_deliveries delivered{};
    char priority[32] = "";
    while (rates.delivered < frames) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if ((rc = EventGetData(event, &data, &size, 10000)) != GC_ERR_SUCCESS) break;
        const int64_t now = bench_now_ns(CLOCK_MONOTONIC);
        // Now the receive and grab threads run with the priorities they take.
        if (rates.delivered == 0) bench_thread_priority(priority, sizeof priority);
        bool8_t incomplete = 1;
        uint64_t stamp = 0, frameId = 0;
        size = sizeof incomplete;
        (void)DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                              &size);
        size = sizeof stamp;
        const bool stamped = DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &type,
                                             &stamp, &size) == GC_ERR_SUCCESS &&
                             stamp != 0;
        size = sizeof frameId;
        (void)DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &size);
        bench_note_frame(&rates, frameId, incomplete == 0, stamped, stamp);
        if (incomplete == 0) bench_note_delivery(&delivered, frameId, now);
        if ((rc = DSQueueBuffer(ds, data.BufferHandle)) != GC_ERR_SUCCESS)
            return Fail("requeue", rc);
    }
    const double cpu = bench_process_cpu_s() - cpu0;
    const long waits = bench_process_waits() - waits0;
    const uint16_t streamPort = bench_largest_udp_socket_port();
    const int rcvbufKb = streamPort ? bench_stream_socket_buffer(streamPort, 0) : -1;
    const long drops = streamPort ? bench_socket_drops(streamPort) : -1;
    size = sizeof one;
    (void)GCWritePort(port, kAcquisitionStop, &one, &size);
    uint64_t requests = 0, packets = 0, underruns = 0;
    size = sizeof requests;
    (void)GCReadPort(ds, kResendRequestCount, &requests, &size);
    size = sizeof packets;
    (void)GCReadPort(ds, kResendPacketCount, &packets, &size);
    size = sizeof underruns;
    (void)DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size);
    (void)DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    (void)DSClose(ds);
    (void)DevClose(dev);
    (void)TLClose(tl);
    (void)GCCloseLib();

    double p50 = 0, p99 = 0;
    const size_t timed = bench_latency(&delivered, sendLog, &p50, &p99);
    const double gb = double(rates.complete) * kRawFrameBytes / 1e9;
    bench_print_frames("cti", &rates, ticksPerSecond, kRawFrameBytes);
    std::printf(
        "requested_packets=%llu resend_commands=%llu cpu_s_per_GB=%.3f "
        "latency_ms_p50=%.2f latency_ms_p99=%.2f timed=%zu byte_errors=unchecked "
        "rcvbuf_kB=%d prio=%s underruns=%llu waits_per_frame=%.1f socket_drops=%ld "
        "cti=%s\n",
        static_cast<unsigned long long>(packets), static_cast<unsigned long long>(requests),
        gb > 0 ? cpu / gb : 0.0, p50, p99, timed, rcvbufKb, priority,
        static_cast<unsigned long long>(underruns),
        rates.delivered ? double(waits) / rates.delivered : 0.0, drops, loaded);
    free(delivered.id);
    free(delivered.ns);
    return rates.delivered == frames ? 0 : 1;
}
