// Raw frames of the first camera found, through the producer's exported functions: a GigE
// Vision data stream with consumer buffers, each frame taken with EventGetData, its infos read
// and its buffer queued again, as a consumer does.
//
//   gentl_stream_receiver FRAMES [--socket-buffer-kb N] [--send-log FILE] [--name NAME]
//
// Prints one line like gvsp_receiver's: delivered frames/s, the camera's frames/s (from the
// buffers' timestamps), MB/s of complete frames, complete % (of the frames delivered and of the
// frames the camera made, from their frame ids), resend requests, CPU seconds of this process
// per GB received and, with the camera's --send-log, delivery latency p50/p99.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GenTL.h"
#include "GevFirstDevice.h"
#include "bench_gvsp.h"
#include "gev/StreamRegistersGEV.h"

namespace reg = rg::gev::streamreg;

namespace {

int Fail(const char* what, GC_ERROR rc) {
    std::fprintf(stderr, "gentl_stream_receiver: %s failed: %d\n", what, rc);
    return 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: gentl_stream_receiver FRAMES [--socket-buffer-kb N] "
                 "[--send-log FILE] [--name NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[1]));
    uint32_t kb = 8192;  // the receive buffer gvsp_receiver asks for as well
    const char* sendLog = nullptr;
    std::string name = "gentl-exports";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--socket-buffer-kb")
            kb = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--send-log")
            sendLog = argv[++i];
        else if (a == "--name")
            name = argv[++i];
        else
            return Usage();
    }
    constexpr size_t kPayload = 640 * 960 * 2;  // Mono16: range rows, then intensity rows
    constexpr int kBuffers = 16;
    gevtest::GevFirstDevice opened;
    GC_ERROR rc;
    if (const char* step = gevtest::OpenGevFirstDevice(DEVICE_ACCESS_CONTROL, opened, rc))
        return Fail(step, rc);
    DEV_HANDLE dev = opened.dev;
    DS_HANDLE ds = opened.ds;
    size_t size = 0;
    PORT_HANDLE port = nullptr;
    DevGetPort(dev, &port);
    size = sizeof kb;
    GCWritePort(ds, reg::kSocketBufferSize, &kb, &size);
    EVENT_HANDLE event = nullptr;
    if (const char* step = gevtest::StartGevStream(ds, kPayload, kBuffers, event, rc))
        return Fail(step, rc);
    uint32_t one = 1;
    size = sizeof one;
    const double cpu0 = bench_process_cpu_s();
    GCWritePort(port, 0x01000100, &one, &size);  // AcquisitionStart (little-endian)

    uint32_t total = 0, complete = 0, stamped = 0;
    uint64_t firstStamp = 0, lastStamp = 0;
    int64_t first = 0, last = 0;
    bench_deliveries delivered{};
    bench_made made{};
    while (total < frames) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if ((rc = EventGetData(event, &data, &size, 120000)) != GC_ERR_SUCCESS) break;
        last = bench_now_ns(CLOCK_MONOTONIC);
        if (total++ == 0) first = last;
        INFO_DATATYPE type = 0;
        bool8_t incomplete = 1;
        uint64_t stamp = 0, frameId = 0;
        size = sizeof incomplete;
        DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                        &size);
        size = sizeof stamp;
        if (DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP, &type, &stamp, &size) ==
            GC_ERR_SUCCESS) {
            lastStamp = stamp;
            if (stamped++ == 0) firstStamp = stamp;
        }
        size = sizeof frameId;
        if (DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &size) ==
            GC_ERR_SUCCESS)
            bench_note_block(&made, frameId);
        if (incomplete == 0) {
            ++complete;
            bench_note_delivery(&delivered, frameId, last);
        }
        DSQueueBuffer(ds, data.BufferHandle);
    }
    const double cpu = bench_process_cpu_s() - cpu0;
    size = sizeof one;
    GCWritePort(port, 0x01000108, &one, &size);  // AcquisitionStop
    uint64_t requests = 0;
    size = sizeof requests;
    GCReadPort(ds, reg::kResendRequestCount, &requests, &size);
    DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    DSClose(ds);
    DevClose(dev);
    GCCloseLib();

    double p50 = 0, p99 = 0;
    const size_t timed = bench_latency(&delivered, sendLog, &p50, &p99);
    const double span = (last - first) / 1e9;
    const double gb = double(complete) * kPayload / 1e9;
    const double cameraSpan = double(lastStamp - firstStamp) / 1e9;  // camsim ticks: 1 GHz
    const uint64_t madeFrames = bench_frames_made(&made);
    std::printf(
        "%-13s frames=%u fps=%.1f camera_fps=%.1f MB/s=%.1f complete=%.2f%% "
        "resend_requests=%llu cpu_s_per_GB=%.3f latency_ms_p50=%.2f latency_ms_p99=%.2f "
        "timed=%zu made=%llu complete_of_made=%.2f%%\n",
        name.c_str(), total, total > 1 ? (total - 1) / span : 0.0,
        cameraSpan > 0 ? (stamped - 1) / cameraSpan : 0.0,
        total > 1 && complete > 0 ? (complete - 1) * double(kPayload) / span / 1e6 : 0.0,
        total ? 100.0 * complete / total : 0.0, static_cast<unsigned long long>(requests),
        gb > 0 ? cpu / gb : 0.0, p50, p99, timed, static_cast<unsigned long long>(madeFrames),
        madeFrames ? 100.0 * complete / madeFrames : 0.0);
    free(delivered.id);
    free(delivered.ns);
    return total == frames ? 0 : 1;
}
