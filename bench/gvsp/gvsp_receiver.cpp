// Our socket grabber on the stream of a camera (the simulated one in the benchmark).
//
//   gvsp_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES
//
// Prints the same line as aravis_receiver: delivered frames/s, the camera's frames/s (from
// the leaders' timestamps), MB/s of complete frames, complete %, resend counts and CPU
// seconds of this process per GB received.

#include <arpa/inet.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CStreamGrabberSocket.h"
#include "GrabberAcquisition.h"
#include "CameraControl.h"
#include "LoopbackCamera.h"

using namespace grabbertest;
using LxImp::CStreamGrabberSocket;

namespace {
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gvsp_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES\n");
        return 2;
    }
    sockaddr_in camera = Addr(argv[1], 3956);
    const sockaddr_in local = Addr(argv[2]);
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[3]));
    const uint16_t packetSize = argc > 4 ? uint16_t(std::atoi(argv[4])) : 1500;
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
    if (Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local, nullptr, &g) != LX_OK) return 1;
    const uint32_t kb = 8192;
    g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &kb, 4);
    uint32_t complete = 0, total = 0;
    double first = 0, last = 0, cpu = 0;
    uint64_t firstStamp = 0, lastStamp = 0;  // of the first and last frame with a leader
    uint32_t stamped = 0;
    {
        GrabberAcquisition acq(g, 16, payload, packetSize, false);
        acq.SetMarking(false);
        sockaddr_in dest{};
        g->GetLocalAddress(&dest);
        gvcp.OpenStream(dest, packetSize);
        const double cpu0 = CpuSeconds();
        gvcp.Write(0x01000100, 1);
        acq.Run(frames, 120000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* data) {
            last = Now();
            if (total++ == 0) first = last;
            // The leader's timestamp: when the camera made the frame.
            if (info.leaderBytes >= 12) {
                lastStamp = Be64(data - GrabberAcquisition::kLeaderBytes + 4);
                if (stamped++ == 0) firstStamp = lastStamp;
            }
            complete += info.status == LX_OK;
        });
        cpu = CpuSeconds() - cpu0;
        gvcp.Write(0x01000108, 1);
        gvcp.CloseStream();
    }
    const double span = last - first;
    const double gb = double(complete) * payload / 1e9;
    const double cameraSpan = ticksPerSecond > 0 ? double(lastStamp - firstStamp) / ticksPerSecond : 0.0;
    std::printf("rangegate     frames=%u fps=%.1f camera_fps=%.1f MB/s=%.1f complete=%.2f%% resend_requests=%u "
                "resend_packets=%u cpu_s_per_GB=%.3f\n",
                total, total > 1 ? (total - 1) / span : 0.0, cameraSpan > 0 ? (stamped - 1) / cameraSpan : 0.0,
                total > 1 ? (complete - 1) * double(payload) / span / 1e6 : 0.0,
                total ? 100.0 * complete / total : 0.0, Property(g, CStreamGrabberSocket::kTagResendRequestCount),
                Property(g, CStreamGrabberSocket::kTagResendPacketCount), gb > 0 ? cpu / gb : 0.0);
    g->Release();
    return total == frames ? 0 : 1;
}
