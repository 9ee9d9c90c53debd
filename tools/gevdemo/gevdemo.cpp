// The host side of the demo: the GigE Vision transport library alone, against the simulated
// camera. Finds cameras on every adapter, takes control of the first "vireo" camera, streams
// frames into the socket grabber with packet resend and checks every frame byte for byte
// against the camera's deterministic pattern.

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/gvcp/ControlChannel.h"
#include "transport/gvcp/Enumerator.h"
#include "GrabberAcquisition.h"
#include "transport/base/LxStatus.h"
#include "transport/gvcp/MessageListener.h"
#include "transport/gvsp/StreamGrabber.h"
#include "transport/gvsp/StreamParamHelper.h"
#include "camsim_scene.h"
#include "DiscoveryRecorder.h"

namespace {

// Defaults of the options.
constexpr uint32_t kDefaultFrames = 100;
constexpr uint32_t kDefaultPacketSize = 1500;
constexpr uint32_t kDefaultWaitMs = 5000;  // how long discovery may wait for a camera
constexpr uint32_t kHeartbeatMs = 3000;
constexpr uint32_t kBuffers = 16;
// The demo shares its machine with other work (CI runs it in the sanitizer builds too): a
// buffer for half a second of the stream and a retention that waits out a stalled camera or
// receive thread keep a held-back process from costing frames that resends would have saved.
constexpr uint32_t kSocketBufferKb = 65536;
constexpr uint32_t kFrameRetentionMs = 5000;
constexpr const char* kModelPrefix = "vireo";

// Registers: bootstrap (big-endian, read as words) and the camera's own area (little-endian,
// read as bytes).
constexpr uint32_t kVersion = 0x0000, kGvcpCapability = 0x0934, kHeartbeat = 0x0938, kScps = 0x0D04;
constexpr uint32_t kGvcpCapPacketResend = 0x04;
constexpr uint32_t kAcquisitionStart = 0x01000100, kAcquisitionStop = 0x01000108;
constexpr uint32_t kRectification = 0x0100011C, kDepthMax = 0x01000140;
constexpr uint32_t kLens = 0x01100000;  // width, rows per half (uint32), cx, cy, fx, fy (float)
constexpr uint32_t kEventSelector = 0x01000240, kEventNotification = 0x01000244;
constexpr uint16_t kEventFrameEnd = 0x9001;
constexpr uint32_t kMessagePool = 64;

// Carries the loss of the camera from the control channel to main. The flag is atomic so that the
// callback may set it from another thread while main polls it.
struct LossNotice : Lx::ControlChannel::SurpriseRemovalCallback {
    std::atomic<bool> lost{false};
    void OnSurpriseRemoval() override { lost = true; }
};

// Takes what waits on the message channel; counts the FrameEnd events among it.
uint32_t DrainFrameEnds(Lx::MessageListener* listener) {
    // `n` receives the length of each message, and `count` grows by the 0 or 1 that the comparison
    // yields.
    uint32_t count = 0, n = 0;
    uint8_t message[576];
    // The event id sits big-endian in bytes 10 and 11, so 0x90 and 0x01 make 0x9001. Testing n >=
    // 12 first keeps a short message from being judged by bytes left over from an earlier one.
    while (listener->GetMessage(message, sizeof message, &n) == LX_OK)
        count += n >= 12 && (message[10] << 8 | message[11]) == kEventFrameEnd;
    return count;
}

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: gevdemo [-n FRAMES] [--packet-size BYTES] [--wait MS]\n"
                 "Finds GigE Vision cameras on every adapter, opens the first whose model begins\n"
                 "with \"%s\" (control access, heartbeat), streams FRAMES frames (default %u) with\n"
                 "packet resend and checks each against the simulated camera's pattern.\n"
                 "  -n, --frames N       frames to receive (default %u)\n"
                 "      --packet-size B  stream packet size (default %u)\n"
                 "      --wait MS        how long discovery waits for a camera (default %u)\n"
                 "  -h, --help           this text\n"
                 "Exit code 0 when frames arrived and none was wrong, 1 otherwise (the camera lost\n"
                 "among them), 2 on bad options.\n",
                 kModelPrefix, kDefaultFrames, kDefaultFrames, kDefaultPacketSize, kDefaultWaitMs);
}

// Accepts a decimal number within low..high, both included, and leaves `*out` untouched when it
// refuses the text.
bool ParseCount(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // A character left at `end` means trailing text, so "12x" is refused. Empty text needs its own
    // test, because there `end` also points at the terminator. A number too large for strtoul
    // comes back as ULONG_MAX, which is above the limits used here.
    if (*text == '\0' || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The buffer holds the longest dotted IPv4 text with its terminator, so inet_ntop does not return
// null, from which no string could be built.
std::string Ip(uint32_t hostOrder) {
    const in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text);
}

// The first two bytes sit in the low half of `high`, the other four in `low`: 0x0211 and
// 0x22334455 print as 02:11:22:33:44:55. That is 17 characters, and the terminator fills the
// buffer.
std::string Mac(uint32_t high, uint32_t low) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (high >> 8) & 0xFF, high & 0xFF,
                  low >> 24, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
    return text;
}

// Shifts give the same result on a host of either byte order: 80 02 00 00 reads as 0x280, or 640.
// The last byte is widened to unsigned first, since a value of 0x80 or more shifted by 24 would
// reach the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
float LeFloat(const uint8_t* p) {
    const uint32_t v = Le32(p);
    float f;
    // Copies the bit pattern rather than converting the number; Le32 has already put it in host
    // order.
    std::memcpy(&f, &v, 4);
    return f;
}

// Reads what the camera's pattern follows from: image size, lens, range limit, rectification.
bool ReadScene(Lx::ControlChannel* cc, camsim_scene* scene) {
    // The 24 bytes of lens data are six four-byte values fetched in one read, which the offsets 0
    // to 20 below take apart.
    uint8_t lens[24], depthMax[4], rectification[4];
    if (cc->ReadMem(kLens, lens, sizeof lens) != LX_OK || cc->ReadMem(kDepthMax, depthMax, 4) != LX_OK ||
        cc->ReadMem(kRectification, rectification, 4) != LX_OK)
        return false;
    scene->width = Le32(lens);
    scene->height = Le32(lens + 4);
    scene->cx = LeFloat(lens + 8);
    scene->cy = LeFloat(lens + 12);
    scene->fx = LeFloat(lens + 16);
    scene->fy = LeFloat(lens + 20);
    scene->range_limit_mm = Le32(depthMax);
    scene->rectified = Le32(rectification) != 0;
    // Checked before the size is used to allocate a frame: at the limit of 8192 x 8192 one frame
    // is 268435456 bytes. Zero is refused too, as it would leave nothing to compare.
    return scene->width > 0 && scene->height > 0 && scene->width <= 8192 && scene->height <= 8192;
}

// Returns the exit code so that early failures can report and leave main in one statement. Inside
// the do block the result is dropped, since rc already holds 1.
int Fail(const char* what, LxStatus status) {
    std::fprintf(stderr, "gevdemo: %s: %s\n", what, LxStatusText(status).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Each step shows when it happens, also when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    uint32_t frames = kDefaultFrames, packetSize = kDefaultPacketSize, waitMs = kDefaultWaitMs;
    const option options[] = {{"frames", required_argument, nullptr, 'n'},
                              {"packet-size", required_argument, nullptr, 'p'},
                              {"wait", required_argument, nullptr, 'w'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    // getopt_long returns the last field of the matching entry, so --frames arrives as 'n' just
    // like -n. Packet size and wait have long forms only, as 'p' and 'w' are not in the short
    // option string.
    for (int c; (c = getopt_long(argc, argv, "n:h", options, nullptr)) != -1;) {
        bool ok = true;
        switch (c) {
            case 'n': ok = ParseCount(optarg, 1, 1000000, &frames); break;
            case 'p': ok = ParseCount(optarg, 576, 9000, &packetSize); break;
            case 'w': ok = ParseCount(optarg, 0, 600000, &waitMs); break;
            case 'h': Usage(stdout); return 0;
            default: ok = false;
        }
        if (!ok) {
            // For '?' getopt_long has already printed its own message; only a value refused by
            // ParseCount still needs one.
            if (c != '?') std::fprintf(stderr, "gevdemo: bad value for option: %s\n", optarg);
            Usage(stderr);
            return 2;
        }
    }
    // getopt_long moves plain arguments behind the options, so whatever remains from optind on was
    // not an option.
    if (optind < argc) {
        std::fprintf(stderr, "gevdemo: unexpected argument: %s\n", argv[optind]);
        Usage(stderr);
        return 2;
    }

    // Discovery, repeated until a camera of ours answers or the wait is over.
    rgtest::DiscoveryRecorder found;
    // Measured on the steady clock, so setting the system time does not stretch or cut the wait.
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const rgtest::FoundDevice* chosen = nullptr;
    // Runs at least once, even with --wait 0. The deadline is looked at only between rounds, so
    // the last round may end after it.
    do {
        // Each round starts afresh, or a camera that answers twice would be listed twice. `chosen`
        // points into this list, so no round may follow once it is set; the loop condition sees to
        // that.
        found.found.clear();
        if (const LxStatus s = Lx::Enumerator::Enumerate(&found, 300, 0, nullptr); s != LX_OK)
            return Fail("discovery", s);
        // rfind with position 0 can match only at the start of the model name, and the first match
        // in the list wins.
        for (const auto& f : found.found)
            if (f.model.rfind(kModelPrefix, 0) == 0) {
                chosen = &f;
                break;
            }
    } while (!chosen && std::chrono::steady_clock::now() < waitEnd);
    std::printf("discovery: %zu camera(s)\n", found.found.size());
    for (const auto& f : found.found)
        std::printf("  %-16s serial %-12s ip %-15s mac %s  via adapter %s\n", f.model.c_str(), f.serial.c_str(),
                    Ip(f.ip).c_str(), Mac(f.macHigh, f.macLow).c_str(), f.local.c_str());
    if (!chosen) {
        std::fprintf(stderr, "gevdemo: no camera whose model begins with \"%s\"\n", kModelPrefix);
        return 1;
    }
    sockaddr_in camera = chosen->sender;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, chosen->local.c_str(), &local.sin_addr);

    Lx::ControlChannel* cc = nullptr;
    // Up to here a failure can return directly, as there is nothing to release. Once the channel
    // exists, the exits go through the cleanup at the end.
    if (const LxStatus s = Lx::ControlChannel::Create(camera, 2, kHeartbeatMs, &cc); s != LX_OK)
        return Fail("open the camera", s);
    std::printf("opened %s at %s: control access, heartbeat %u ms\n", chosen->model.c_str(), Ip(chosen->ip).c_str(),
                kHeartbeatMs);

    // The channel is given the address of this local object, so it has to be removed again before
    // main returns.
    LossNotice notice;
    cc->AddSurpriseRemovalCallback(&notice);
    // Starts as failure and changes only after a full run has been judged. Each break in the do
    // block jumps to the shared cleanup, which relies on the null pointers here to tell what was
    // created.
    int rc = 1;
    Lx::StreamGrabber* g = nullptr;
    Lx::StreamParamHelper* params = nullptr;
    Lx::MessageListener* listener = nullptr;
    uint32_t frameEnds = 0;
    bool lossReported = false;
    do {
        // The values come back in the order of these addresses: version, capability bits,
        // heartbeat timeout.
        const uint32_t addresses[] = {kVersion, kGvcpCapability, kHeartbeat};
        uint32_t values[3] = {};
        camsim_scene scene{};
        if (const LxStatus s = cc->ReadReg(addresses, values, 3); s != LX_OK) {
            Fail("read the bootstrap registers", s);
            break;
        }
        if (!ReadScene(cc, &scene)) {
            std::fprintf(stderr, "gevdemo: cannot read the image size and lens registers\n");
            break;
        }
        // The version register holds the major number in its upper half and the minor in its
        // lower, so 0x00020000 prints as 2.0.
        std::printf("registers: GigE Vision %u.%u, packet resend %s, heartbeat timeout %u ms, image %u x %u "
                    "(range + intensity rows), depth max %.0f mm, rectification %s\n",
                    values[0] >> 16, values[0] & 0xFFFF, (values[1] & kGvcpCapPacketResend) ? "yes" : "no", values[2],
                    scene.width, scene.height, scene.range_limit_mm, scene.rectified ? "on" : "off");

        // The message channel, with the camera's FrameEnd event switched on (camera-area
        // registers are little-endian, so they are written as bytes).
        sockaddr_in messages{};
        if (const LxStatus s = Lx::MessageListener::Create(&camera, nullptr, &listener); s != LX_OK) {
            Fail("create the message listener", s);
            break;
        }
        const uint8_t zero[4] = {0, 0, 0, 0}, on[4] = {1, 0, 0, 0};
        // `s` carries the first failure down the chain: once it is not LX_OK the remaining steps
        // are skipped, and the single test at the end reports it.
        LxStatus s = listener->AllocateResources(kMessagePool);
        if (s == LX_OK) s = listener->GetLocalAddress(&messages);
        messages.sin_addr = local.sin_addr;  // the listener hears on every adapter; the camera needs ours
        if (s == LX_OK) s = cc->OpenMessageChannel(messages, 300, 2);
        // The selector decides which event the notification write applies to, so it has to be
        // written first.
        if (s == LX_OK) s = cc->WriteMem(kEventSelector, zero, 4);
        if (s == LX_OK) s = cc->WriteMem(kEventNotification, on, 4);
        if (s != LX_OK) {
            Fail("open the message channel", s);
            break;
        }
        std::printf("messages: channel to %s:%u, FrameEnd events on\n", Ip(ntohl(messages.sin_addr.s_addr)).c_str(),
                    ntohs(messages.sin_port));

        // Stream channel 0 to the socket grabber on the adapter that found the camera.
        s = Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local, nullptr, &g);
        if (s == LX_OK) s = Lx::StreamParamHelper::Create(g, &params);
        if (s == LX_OK) s = params->SetParameter(Lx::EnableResend, 1);
        if (s == LX_OK) s = params->SetParameter(Lx::SocketBufferSize, kSocketBufferKb);
        if (s == LX_OK) s = params->SetParameter(Lx::FrameRetention, kFrameRetentionMs);
        if (s != LX_OK) {
            Fail("set up the stream grabber", s);
            break;
        }
        const size_t frameSize = camsim_frame_size(&scene);
        // One buffer serves all comparisons, so checking a frame costs no allocation.
        std::vector<uint8_t> expected(frameSize);
        grabbertest::Tally tally;
        uint32_t byteErrors = 0;
        double first = 0, last = 0;
        {
            // The enclosing block ends the life of `acq` before `g` is released below, also when a
            // break leaves it early.
            grabbertest::GrabberAcquisition acq(g, kBuffers, frameSize, static_cast<uint16_t>(packetSize), false);
            sockaddr_in destination{};
            // The constructor reports trouble through Status, so that is looked at first; the
            // local address is asked for only when it is LX_OK.
            if (const LxStatus s = acq.Status() != LX_OK ? acq.Status() : g->GetLocalAddress(&destination);
                s != LX_OK) {
                Fail("set up the stream grabber", s);
                break;
            }
            const uint32_t scps = kScps;
            // Packet size and destination are both set before acquisition starts, so the first
            // frame already goes to the right place in packets of the right size.
            if (const LxStatus s = cc->WriteReg(&scps, &packetSize, 1); s != LX_OK) {
                Fail("set the packet size", s);
                break;
            }
            if (const LxStatus s = cc->OpenStreamChannel(0, destination); s != LX_OK) {
                Fail("open the stream channel", s);
                break;
            }
            std::printf("stream: channel 0 to %s:%u, packets of %u bytes, socket grabber with resend\n",
                        Ip(ntohl(destination.sin_addr.s_addr)).c_str(), ntohs(destination.sin_port), packetSize);
            const uint32_t start = kAcquisitionStart, stop = kAcquisitionStop, one = 1;
            if (const LxStatus s = cc->WriteReg(&start, &one, 1); s != LX_OK) {
                Fail("start acquisition", s);
                // The stream channel is already open here and the shared cleanup does not close
                // it, so this path does.
                cc->CloseStreamChannel(0);
                break;
            }
            const auto now = [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            };
            // Called during Run with a buffer's result and data. It works on main's variables by
            // reference, so the totals printed afterwards include what it found.
            const auto check = [&](const Lx::GrabbedBufferInfo& info, const uint8_t* payload) {
                // Timed before the comparison and for incomplete frames too, so that the span
                // covers the delivered frames; 0 in `first` marks that none has come yet.
                last = now();
                if (first == 0) first = last;
                // Emptied with each frame so that events do not pile up in the listener's pool of
                // 64.
                frameEnds += DrainFrameEnds(listener);
                // An incomplete frame has gaps, so it is not compared and does not count as a byte
                // error.
                if (info.status != LX_OK) return;
                // The pattern follows from the block id alone once the scene is known, so frames
                // missing in between do not upset the check.
                camsim_fill_frame(&scene, info.blockId, expected.data());
                // The length is compared first, because std::equal reads frameSize bytes of the
                // payload whatever its real length.
                if (info.payloadBytes != frameSize || !std::equal(expected.begin(), expected.end(), payload)) {
                    // The counter grows with each bad frame, but only the first five are printed.
                    if (byteErrors++ < 5)
                        std::fprintf(stderr, "gevdemo: frame %llu differs from the pattern\n",
                                     static_cast<unsigned long long>(info.blockId));
                }
            };
            // A lost camera sends nothing more: waiting out the limit would only hide the loss.
            tally = acq.Run(frames, 10000 + frames * 200, check, [&] { return notice.lost.load(); });
            // A lost camera answers no command; each would only wait out its retries.
            if (!notice.lost) {
                // Frames are stopped before their channel is closed. The results are ignored, as
                // the frames have already been judged.
                cc->WriteReg(&stop, &one, 1);
                cc->CloseStreamChannel(0);
                cc->CloseMessageChannel();
            }
            // Picks up events that arrived after the last check.
            frameEnds += DrainFrameEnds(listener);
        }
        std::printf("events: %u FrameEnd on the message channel\n", frameEnds);
        uint32_t requests = 0;
        // `requests` keeps its 0 if the statistic cannot be read.
        params->GetParameter32(Lx::StatisticResendRequestCount, &requests);
        const double span = last - first;
        const uint32_t delivered = tally.Total();
        // The rates count intervals, not frames: 100 frames over 9.9 s are 99 intervals, or 10.0
        // frames/s. A single frame has no span, so the guards print 0 instead of dividing by it.
        // The data rate counts complete frames only.
        std::printf("frames %u, complete %u, incomplete %u, byte errors %u, resend requests %u, %.1f frames/s, "
                    "%.1f MB/s\n",
                    delivered, tally.complete, delivered - tally.complete, byteErrors, requests,
                    delivered > 1 && span > 0 ? (delivered - 1) / span : 0.0,
                    tally.complete > 1 && span > 0 ? (tally.complete - 1) * double(frameSize) / span / 1e6 : 0.0);
        if (notice.lost) {
            std::fprintf(stderr, "gevdemo: the camera was lost (it stopped answering) after %u of %u frames\n",
                         delivered, frames);
            // Keeps the message after the block from reporting the same loss again.
            lossReported = true;
        }
        else if (delivered < frames)
            std::fprintf(stderr, "gevdemo: %u of %u frames arrived in time\n", delivered, frames);
        // Too few or incomplete frames do not fail the run by themselves: it passes with at least
        // one complete frame, no byte errors and the camera still there.
        rc = byteErrors == 0 && tally.complete > 0 && !notice.lost ? 0 : 1;
    } while (false);
    // Covers a loss during setup, which leaves the block before the report above, and one noticed
    // only after it.
    if (notice.lost && !lossReported) std::fprintf(stderr, "gevdemo: the camera was lost (it stopped answering)\n");

    // The parameter helper was made from the grabber, so it is released first; the control channel
    // goes last.
    if (params) params->Release();
    if (g) g->Release();
    if (listener) {
        listener->FreeResources();
        listener->Release();
    }
    // Must come before the release below, while `cc` can still be called, so that the channel lets
    // go of the address of `notice`.
    cc->RemoveSurpriseRemovalCallback(&notice);
    cc->Release();
    return rc;
}
