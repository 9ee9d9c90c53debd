// Our socket grabber on the stream of a camera (the simulated one in the benchmark).
//
//   gvsp_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES [--packet-size N] [--socket-buffer-kb N]
//                 [--send-log FILE] [--check]
//
// Prints the same line as aravis_receiver: frames/s delivered and made by the camera over one
// window of the camera's clock (bench_gvsp.h), MB/s of complete frames, complete % of the frames
// delivered and of the frames made, resend counts, CPU seconds of this process per GB of
// complete frames, delivery latency (with the camera's --send-log), and what the receiver was
// given (socket buffer as the kernel reports it, highest thread priority).
// --check compares every complete frame with the simulated camera's pattern; its own CPU time
// is left out of the figure.

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/gvsp/CStreamGrabberSocket.h"
#include "CameraControl.h"
#include "GrabberAcquisition.h"
#include "LoopbackCamera.h"
#include "bench_gvsp.h"

using namespace grabbertest;
using LxImp::CStreamGrabberSocket;

namespace {
uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}
int Usage() {
    std::fprintf(stderr,
                 "usage: gvsp_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES [--packet-size N] "
                 "[--socket-buffer-kb N] [--send-log FILE] [--check]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    sockaddr_in camera = Addr(argv[1], 3956);
    const sockaddr_in local = Addr(argv[2]);
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[3]));
    uint16_t packetSize = 1500;
    uint32_t socketKb = 8192;
    const char* sendLog = nullptr;
    bool check = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check")
            check = true;
        else if (i + 1 >= argc)
            return Usage();
        else if (a == "--packet-size")
            packetSize = static_cast<uint16_t>(std::atoi(argv[++i]));
        else if (a == "--socket-buffer-kb")
            socketKb = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--send-log")
            sendLog = argv[++i];
        else
            return Usage();
    }
    CameraControl gvcp(camera);
    if (!gvcp.Ok()) {
        std::fprintf(stderr, "gvsp_receiver: the camera does not answer\n");
        return 1;
    }
    const uint32_t payload = 640 * 960 * 2;  // Mono16: range rows, then intensity rows
    uint32_t tickHigh = 0, tickLow = 0;
    gvcp.Read(0x093C, &tickHigh);  // timestamp ticks per second
    gvcp.Read(0x0940, &tickLow);
    const double ticksPerSecond = double(uint64_t(tickHigh) << 32 | tickLow);
    Lx::StreamGrabber* g = nullptr;
    const auto kind = Lx::kStreamGrabberSocket;
    if (Lx::StreamGrabber::Create(kind, 0, &camera, &local, nullptr, &g) != LX_OK) return 1;
    if (const LxStatus s = g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &socketKb, 4);
        s != LX_OK) {
        std::fprintf(stderr, "gvsp_receiver: the socket buffer was refused (0x%08X)\n", LxValue(s));
        return 1;
    }
    uint32_t byteErrors = 0;
    double cpu = 0, checkCpu = 0;
    long waits = 0;
    bench_deliveries delivered{};
    bench_rates rates{};
    char priority[32] = "";
    int rcvbufKb = -1;
    long drops = -1;
    {
        GrabberAcquisition acq(g, 16, payload, packetSize, false);
        acq.SetMarking(false);
        sockaddr_in dest{};
        (void)g->GetLocalAddress(&dest);  // fails only for a null address
        gvcp.OpenStream(dest, packetSize);
        const double cpu0 = bench_process_cpu_s();
        const long waits0 = bench_process_waits();
        gvcp.Write(0x01000100, 1);
        const uint32_t limitMs = frames * 200 > 120000 ? frames * 200 : 120000;
        acq.Run(frames, limitMs, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* data) {
            const int64_t now = bench_now_ns(CLOCK_MONOTONIC);
            if (rates.delivered == 0) bench_thread_priority(priority, sizeof priority);
            // The leader's timestamp: when the camera made the frame.
            const bool stamped = info.leaderBytes >= 12;
            bench_note_frame(&rates, info.blockId, info.status == LX_OK, stamped,
                             stamped ? Be64(data - GrabberAcquisition::kLeaderBytes + 4) : 0);
            if (info.status != LX_OK) return;
            bench_note_delivery(&delivered, info.blockId, now);
            if (check) {
                const int64_t c0 = bench_now_ns(CLOCK_THREAD_CPUTIME_ID);
                if (!bench_frame_exact(info.blockId, data, info.payloadBytes)) ++byteErrors;
                checkCpu += (bench_now_ns(CLOCK_THREAD_CPUTIME_ID) - c0) / 1e9;
            }
        });
        cpu = bench_process_cpu_s() - cpu0 - checkCpu;
        waits = bench_process_waits() - waits0;
        rcvbufKb = bench_stream_socket_buffer(ntohs(dest.sin_port), 0);
        drops = bench_socket_drops(ntohs(dest.sin_port));
        gvcp.Write(0x01000108, 1);
        gvcp.CloseStream();
    }
    double p50 = 0, p99 = 0;
    const size_t timed = bench_latency(&delivered, sendLog, &p50, &p99);
    const double gb = double(rates.complete) * payload / 1e9;
    bench_print_frames("rangegate", &rates, ticksPerSecond, payload);
    std::printf(
        "requested_packets=%u resend_commands=%u cpu_s_per_GB=%.3f latency_ms_p50=%.2f "
        "latency_ms_p99=%.2f timed=%zu byte_errors=%s rcvbuf_kB=%d prio=%s underruns=%u "
        "waits_per_frame=%.1f socket_drops=%ld\n",
        Property(g, CStreamGrabberSocket::kTagResendPacketCount),
        Property(g, CStreamGrabberSocket::kTagResendRequestCount), gb > 0 ? cpu / gb : 0.0, p50,
        p99, timed, check ? std::to_string(byteErrors).c_str() : "unchecked", rcvbufKb, priority,
        Property(g, CStreamGrabberSocket::kTagBufferUnderrunCount),
        rates.delivered ? double(waits) / rates.delivered : 0.0, drops);
    (void)g->Release();  // answers LX_OK always
    free(delivered.id);
    free(delivered.ns);
    return rates.delivered == frames ? 0 : 1;
}
