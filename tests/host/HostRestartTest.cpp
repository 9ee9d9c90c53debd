// Restarts of a vireo camera's acquisition, end to end: AcquisitionStop, DSStopAcquisition, a
// flush that discards everything, the buffers queued again, DSStartAcquisition and
// AcquisitionStart, over and over, while the camera's clock and block ids do what cameras do
// across a restart. camsim's frame log names the acquisition that began each frame: every frame
// of the new acquisition reaches the consumer, none of an earlier one does where the stream
// can tell, and each is delivered once, in the camera's order. Short acquisitions of a camera
// that repeats its block ids, timestamps and leaders in every one are delivered whole, after
// restarts of the stream, of the camera alone, and to a read-only monitor.
#include "HostFixture.h"

#include "CameraControl.h"

#include "gev/StreamRegistersGEV.h"
#include "host/CStreamVireoHost.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace hosttest;

namespace {

// One line of camsim's frame log.
struct Begun {
    uint64_t acquisition = 0, block = 0, timestamp = 0;
    bool sent = false;  // sent whole (else cut short by a stop)
};

std::vector<Begun> ReadFrameLog(const std::string& path) {
    std::vector<Begun> v;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        unsigned long long acquisition = 0, block = 0, timestamp = 0;
        char how[8] = {};
        while (std::fscanf(f, "%llu %llu %llu %7s", &acquisition, &block, &timestamp, how) == 4)
            v.push_back({acquisition, block, timestamp, std::string(how) == "sent"});
        std::fclose(f);
    }
    return v;
}

// A camera in the rig that logs the frames it begins, and the stream's restart steps.
class RestartFixture : public HostFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
    void TearDown() override {
        if (!m_log.empty()) ::unlink(m_log.c_str());
        HostFixture::TearDown();
    }
    gevtest::GevCamera& StartLoggingCamera(const char* subnet, std::vector<std::string> args) {
        char path[] = "/tmp/host_restart_framelog_XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
        m_log = path;
        StartRig(subnet, 1);
        args.insert(args.end(), {"--frame-log", m_log});
        return StartCamera(0, args);
    }
    std::vector<Begun> FrameLog() const { return ReadFrameLog(m_log); }
    // DSStopAcquisition, a flush that discards everything, the buffers queued again.
    void StopAndFlush(const std::vector<BUFFER_HANDLE>& buffers) {
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE h : buffers)
            ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
    }
    void StartStream() {
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
    }

private:
    std::string m_log;
};

template <class Info>
std::string CaseName(const Info& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

struct Delivered {
    uint64_t block = 0, timestamp = 0;
    double afterStartMs = 0;  // since AcquisitionStart returned
};

struct RestartCase {
    const char* name;
    const char* subnet;
    std::vector<std::string> camera;
    // The consumer resets the camera's clock (GevTimestampControlReset) between
    // DSStartAcquisition and AcquisitionStart, as it does to align several cameras' clocks.
    bool consumerResetsClock = false;
    // The camera loses packets: a frame the stream reported lost may be missing.
    bool lossy = false;
    // At each restart the camera sends the last frame delivered before the stop again, as
    // the late answer to a resend request made before it.
    bool resendsTheLastFrame = false;
    // Nothing tells a late frame of the acquisition before from a new one (see
    // CStreamVireoHost.h): such a frame may come after the start, also one delivered before
    // the stop; every new one still does, in order.
    bool earlierMayCome = false;
};

// Whether the stream had the evidence to drop `d`, a frame of the acquisition before: the stop
// read the camera's clock, and the frame lies where that acquisition's frame period puts its
// block id after its last frame delivered (with room to spare: a camera whose timing the
// machine's load shook is given the benefit of the doubt).
bool LateFrameIsTold(const std::vector<Delivered>& before, const Delivered& d, bool clockRead) {
    if (!clockRead || before.size() < 2) return false;
    const Delivered& last = before.back();
    const Delivered& previous = before[before.size() - 2];
    if (last.block <= previous.block || last.timestamp <= previous.timestamp) return false;
    if (d.block <= last.block || d.block - last.block > 64) return false;
    const uint64_t period = (last.timestamp - previous.timestamp) / (last.block - previous.block);
    const uint64_t expected = last.timestamp + (d.block - last.block) * period;
    const uint64_t off = d.timestamp > expected ? d.timestamp - expected : expected - d.timestamp;
    return off <= period / 4;
}

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRestart : public RestartFixture, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(HostRestart, EveryFrameOfTheNewAcquisitionAndNoneOfTheOneBefore) {
    constexpr int kAcquisitions = 11;     // the first start and ten restarts
    constexpr size_t kFramesPerRun = 10;  // delivered in each before the next restart
    const RestartCase& c = GetParam();
    gevtest::GevCamera& camera = StartLoggingCamera(c.subnet, c.camera);
    ASSERT_FALSE(HasFatalFailure());
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));

    std::vector<std::vector<Delivered>> runs(kAcquisitions + 1);  // by acquisition number
    // Frames the stream reported lost (incomplete, or without a buffer): the failed count
    // starts again with each start, the underrun count runs from the opening of the stream.
    uint64_t reportedLost = 0;
    bool last = false;
    const auto countLost = [&] {
        reportedLost += StreamRegister(rg::gev::streamreg::kFailedBufferCount);
        if (last) reportedLost += StreamRegister(rg::gev::streamreg::kBufferUnderrunCount);
    };
    // Whether the stop before each acquisition read the camera's clock: without the reading
    // the stream cannot tell a late frame of the acquisition before (see CStreamVireoHost.h).
    std::vector<bool> clockRead(kAcquisitions + 1, false);
    for (int run = 1; run <= kAcquisitions; ++run) {
        if (run > 1) {
            countLost();
            ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
            const uint64_t unread = rg::host::CStreamVireoHost::StopsWithoutClockReading();
            StopAndFlush(buffers);
            clockRead[run] = rg::host::CStreamVireoHost::StopsWithoutClockReading() == unread;
        }
        StartStream();
        ASSERT_FALSE(HasFatalFailure());
        if (c.resendsTheLastFrame && run > 1)
            camera.Command("resend " + std::to_string(runs[run - 1].back().block));
        if (c.consumerResetsClock) {
            uint32_t reset = htonl(1);
            size_t size = sizeof reset;
            ASSERT_EQ(GCWritePort(m_port, 0x0944, &reset, &size), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(WriteCameraLe(kAcquisitionStart, 1), GC_ERR_SUCCESS);
        const auto started = std::chrono::steady_clock::now();
        while (runs[run].size() < kFramesPerRun) {
            Frame f;
            ASSERT_TRUE(Next(f)) << "acquisition " << run;
            const std::chrono::duration<double, std::milli> since =
                std::chrono::steady_clock::now() - started;
            runs[run].push_back({f.frameId, f.timestamp, since.count()});
            Requeue(f);
        }
    }
    last = true;
    countLost();
    ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    // Each frame the camera began, by what the consumer sees of it: its block id and timestamp
    // (a camera that starts its ids again repeats ids, its clock does not repeat the pair).
    const std::vector<Begun> log = FrameLog();
    std::map<std::pair<uint64_t, uint64_t>, size_t> logged;  // -> place in the log
    for (size_t i = 0; i < log.size(); ++i)
        logged.emplace(std::make_pair(log[i].block, log[i].timestamp), i);
    int earlier = 0, unknown = 0, outOfOrder = 0, twice = 0, missing = 0, late = 0;
    std::set<size_t> seen;
    std::ostringstream figures, missed;
    for (int run = 1; run <= kAcquisitions; ++run) {
        size_t previous = 0, lastOfRun = 0;
        bool any = false;
        double firstDelay = -1;
        size_t delivered = 0;
        for (const Delivered& d : runs[run]) {
            const auto it = logged.find({d.block, d.timestamp});
            if (it == logged.end()) {
                ++unknown;
                continue;
            }
            const size_t at = it->second;
            if (log[at].acquisition < static_cast<uint64_t>(run) &&
                (c.earlierMayCome || !LateFrameIsTold(runs[run - 1], d, clockRead[run]))) {
                ++late;
                continue;
            }
            if (!seen.insert(at).second) ++twice;
            if (any && at <= previous) ++outOfOrder;
            previous = at;
            any = true;
            if (log[at].acquisition < static_cast<uint64_t>(run)) {
                ++earlier;
                ADD_FAILURE() << "acquisition " << run << " delivered block " << d.block
                              << " of acquisition " << log[at].acquisition << " (timestamp "
                              << d.timestamp << (log[at].sent ? ", sent)" : ", cut)");
                continue;
            }
            if (firstDelay < 0) firstDelay = d.afterStartMs;
            lastOfRun = std::max(lastOfRun, at);
            ++delivered;
        }
        // The frames the camera sent whole in this acquisition up to the last one delivered:
        // they came before it, in order.
        size_t sent = 0;
        for (size_t i = 0; i <= lastOfRun && i < log.size(); ++i) {
            if (log[i].acquisition != static_cast<uint64_t>(run) || !log[i].sent) continue;
            ++sent;
            if (seen.count(i)) continue;
            ++missing;
            missed << " " << log[i].block;
        }
        figures << " " << run << ":" << delivered << "/" << sent << "@"
                << static_cast<int>(firstDelay) << "ms";
    }
    std::cout << "[ figures  ] " << c.name
              << " (acquisition:delivered/sent@first frame after start)" << figures.str()
              << "; late frames of an acquisition before, not to be told: " << late << "\n";
    EXPECT_EQ(earlier, 0) << "frames of an earlier acquisition after a start";
    EXPECT_EQ(unknown, 0) << "frames the camera never began";
    EXPECT_EQ(outOfOrder, 0) << "frames delivered out of the camera's order";
    EXPECT_EQ(twice, 0) << "frames delivered twice";
    if (c.lossy)
        EXPECT_LE(missing, static_cast<int>(reportedLost))
            << "frames lost unreported:" << missed.str();
    else
        EXPECT_EQ(missing, 0) << "frames of the new acquisition not delivered:" << missed.str();
}

const RestartCase kRestartCases[] = {
    {"the consumer resets the clock between the starts", "10.16.61.0/24", {}, true},
    {"the camera resets its clock at AcquisitionStart",
     "10.16.62.0/24",
     {"--clock-reset-at-start"}},
    // A step back about as long as the restart took, with ids running on, is what cannot be
    // told (see CStreamVireoHost.h); a loaded machine stretches a restart to hundreds of
    // milliseconds, so this step is far longer than any restart here.
    {"the clock goes back 30 s at AcquisitionStart",
     "10.16.63.0/24",
     {"--clock-start", "600000", "--clock-step-at-start", "-30000"}},
    // A frame cut at the stop and completed by late resends, or held back, carries nothing
    // that tells it from a new one.
    {.name = "timestamps 0",
     .subnet = "10.16.64.0/24",
     .camera = {"--zero-timestamps"},
     .earlierMayCome = true},
    {"the camera starts its block ids again at 1", "10.16.65.0/24", {"--restart-ids-at-start"}},
    // Frames of the acquisition before still come after the start, sent late or put together
    // from late resends.
    // Packets still on their way at the stop reach the stream after the start: a late packet
    // of the frame taken last before the stop (its trailer, say) starts that frame again,
    // and nothing tells it from a camera's repeated first frame (see CStreamVireoHost.h). Every
    // new frame still comes, in order.
    {.name = "loss and a held-back stream",
     .subnet = "10.16.66.0/24",
     .camera = {"--loss", "0.03", "--loss-resends", "--seed", "5", "--stream-delay", "50"},
     .lossy = true,
     .earlierMayCome = true},
    // With 64-bit block ids the resent packets are flagged so; 16-bit ids carry no flag, and
    // such a frame is delivered again (see CStreamVireoHost.h).
    {.name = "a late resend of the last frame delivered before the stop",
     .subnet = "10.16.67.0/24",
     .camera = {"--extended-ids-only"},
     .resendsTheLastFrame = true},
    // A clock that counts in whole milliseconds (or coarser) and runs on, ids running on: a
    // quick restart begins its first frame within the tick the clock was read in at the stop,
    // and so may a frame the stop cut, which is then delivered late (see CStreamVireoHost.h).
    {.name = "a 1 ms clock tick running on",
     .subnet = "10.16.90.0/24",
     .camera = {"--clock-tick-ms", "1"},
     .earlierMayCome = true},
    {.name = "a 10 ms clock tick running on",
     .subnet = "10.16.91.0/24",
     .camera = {"--clock-tick-ms", "10"},
     .earlierMayCome = true},
    // 16-bit block ids that run on wrap from 65535 to 1 across the restarts: the new ids
    // follow the last one taken closely, its clock tells the frames apart.
    {"16-bit ids wrap across the restarts, the clock reset at AcquisitionStart",
     "10.16.141.0/24",
     {"--first-block-id", "65490", "--clock-reset-at-start"}},
    {"16-bit ids wrap across the restarts, the clock running on",
     "10.16.142.0/24",
     {"--first-block-id", "65490"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostRestart, ::testing::ValuesIn(kRestartCases),
                         CaseName<::testing::TestParamInfo<RestartCase>>);

// Short acquisitions of a camera that begins every acquisition alike: block ids from 1, its
// clock from 0 with a fixed frame timing (or a coarse tick, or timestamps 0), so frame k of
// every acquisition carries the same block id, timestamp and leader.
enum class Restart {
    kStream,  // AcquisitionStop, DSStopAcquisition, flush, DSStartAcquisition, AcquisitionStart
    kCamera,  // AcquisitionStop, AcquisitionStart; the stream runs on
    kMonitor  // a read-only monitor while another host restarts the camera
};

struct RepeatCase {
    const char* name;
    const char* subnet;
    std::vector<std::string> camera;
    int frames;  // an acquisition
    Restart restart;
    // The camera's block ids run on across the starts (its clock still starts again).
    bool idsRunOn = false;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRepeatingCamera : public RestartFixture,
                            public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(HostRepeatingCamera, EveryFrameOfEveryAcquisition) {
    constexpr int kAcquisitions = 11;  // the first start and ten restarts
    // Generous: the camera sends a frame a frame time after the one before.
    constexpr uint64_t kFrameWaitMs = 5000;
    constexpr uint16_t kMonitoredPort = 45000;
    const RepeatCase& c = GetParam();
    std::vector<std::string> args = c.camera;
    if (!c.idsRunOn) args.push_back("--restart-ids-at-start");
    args.insert(args.end(), {"--frames-per-acquisition", std::to_string(c.frames)});
    StartLoggingCamera(c.subnet, args);
    ASSERT_FALSE(HasFatalFailure());
    const bool monitor = c.restart == Restart::kMonitor;
    std::unique_ptr<grabbertest::CameraControl> controller;
    if (monitor) {
        // The other host takes the camera and points its stream at the subnet's broadcast
        // address, where the monitor receives it too.
        sockaddr_in camera{}, destination{};
        camera.sin_family = destination.sin_family = AF_INET;
        camera.sin_port = htons(3956);
        ::inet_pton(AF_INET, m_rig->CameraAddress().c_str(), &camera.sin_addr);
        destination.sin_port = htons(kMonitoredPort);
        const std::string host = m_rig->HostAddress();
        const std::string broadcast = host.substr(0, host.rfind('.')) + ".255";
        ::inet_pton(AF_INET, broadcast.c_str(), &destination.sin_addr);
        controller = std::make_unique<grabbertest::CameraControl>(camera);
        ASSERT_TRUE(controller->Ok());
        ASSERT_TRUE(controller->OpenStream(destination, 1500));
    }
    OpenStream(640, 480, monitor ? DEVICE_ACCESS_READONLY : DEVICE_ACCESS_CONTROL);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));
    const auto cameraStart = [&](bool start) {
        if (monitor)
            ASSERT_TRUE(controller->Write(start ? kAcquisitionStart : kAcquisitionStop, 1));
        else
            ASSERT_EQ(WriteCameraLe(start ? kAcquisitionStart : kAcquisitionStop, 1),
                      GC_ERR_SUCCESS);
    };

    // Block ids and timestamps delivered after each start, by acquisition number.
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> runs(kAcquisitions + 1);
    StartStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int run = 1; run <= kAcquisitions; ++run) {
        if (run > 1) {
            cameraStart(false);
            if (c.restart == Restart::kStream) {
                StopAndFlush(buffers);
                StartStream();
            }
        }
        cameraStart(true);
        ASSERT_FALSE(HasFatalFailure());
        // The camera ends the acquisition after its frames: all of them are awaited, and a
        // frame that never comes ends the wait.
        Frame f;
        while (runs[run].size() < static_cast<size_t>(c.frames) && Next(f, kFrameWaitMs)) {
            runs[run].emplace_back(f.frameId, f.timestamp);
            Requeue(f);
        }
    }
    cameraStart(false);
    ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    const std::vector<Begun> log = FrameLog();
    size_t delivered = 0, sent = 0;
    for (int run = 1; run <= kAcquisitions; ++run) {
        // The frames the camera began in this acquisition, in its order: each one it sent
        // whole is delivered, one cut short (by a change of its settings) may be, and nothing
        // else is.
        std::vector<std::pair<uint64_t, uint64_t>> missing;
        size_t next = 0;
        for (const Begun& b : log) {
            if (b.acquisition != static_cast<uint64_t>(run)) continue;
            if (b.sent) ++sent;
            const bool came =
                next < runs[run].size() && runs[run][next] == std::make_pair(b.block, b.timestamp);
            if (came)
                ++next;
            else if (b.sent)
                missing.emplace_back(b.block, b.timestamp);
        }
        delivered += next;
        EXPECT_TRUE(missing.empty()) << "acquisition " << run << ": " << missing.size()
                                     << " frames sent whole not delivered";
        EXPECT_EQ(next, runs[run].size()) << "acquisition " << run << ": frames the camera did "
                                          << "not begin in it, or out of its order";
    }
    std::cout << "[ figures  ] " << c.name << ": " << delivered << " delivered of " << sent
              << " sent\n";
}

const std::vector<std::string> kFixedTiming = {"--clock-reset-at-start", "--fixed-frame-timing"};
const std::vector<std::string> kZeroTimestamps = {"--zero-timestamps"};
const std::vector<std::string> kMillisecondTick = {"--clock-reset-at-start", "--clock-tick-ms",
                                                   "1"};

std::vector<std::string> WithArgs(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

const RepeatCase kRepeatCases[] = {
    {"fixed timing, 1 frame, stream restarts", "10.16.70.0/24", kFixedTiming, 1, Restart::kStream},
    {"fixed timing, 3 frames, stream restarts", "10.16.71.0/24", kFixedTiming, 3, Restart::kStream},
    {"fixed timing, 10 frames, stream restarts", "10.16.72.0/24", kFixedTiming, 10,
     Restart::kStream},
    {"timestamps 0, 1 frame, stream restarts", "10.16.73.0/24", kZeroTimestamps, 1,
     Restart::kStream},
    {"timestamps 0, 3 frames, stream restarts", "10.16.74.0/24", kZeroTimestamps, 3,
     Restart::kStream},
    {"1 ms tick, 1 frame, stream restarts", "10.16.75.0/24", kMillisecondTick, 1, Restart::kStream},
    {"1 ms tick, 10 frames, stream restarts", "10.16.76.0/24", kMillisecondTick, 10,
     Restart::kStream},
    {"fixed timing, 1 frame, camera restarts", "10.16.77.0/24", kFixedTiming, 1, Restart::kCamera},
    {"fixed timing, 3 frames, camera restarts", "10.16.78.0/24", kFixedTiming, 3, Restart::kCamera},
    {"fixed timing, 10 frames, camera restarts", "10.16.79.0/24", kFixedTiming, 10,
     Restart::kCamera},
    {"timestamps 0, 3 frames, camera restarts", "10.16.80.0/24", kZeroTimestamps, 3,
     Restart::kCamera},
    {"1 ms tick, 1 frame, camera restarts", "10.16.81.0/24", kMillisecondTick, 1, Restart::kCamera},
    {"fixed timing, 10 frames, a monitor", "10.16.82.0/24", kFixedTiming, 10, Restart::kMonitor},
    {"timestamps 0, 1 frame, a monitor", "10.16.83.0/24", kZeroTimestamps, 1, Restart::kMonitor},
    // A packet of the first frame of every acquisition is lost once and resent on request: the
    // stream asked for packets of a block that the next acquisition's first frame is sent under.
    {"fixed timing, 3 frames, camera restarts, a packet of frame 1 resent", "10.16.92.0/24",
     WithArgs(kFixedTiming, {"--drop", "1:3"}), 3, Restart::kCamera},
    {"fixed timing, 1 frame, camera restarts, a packet of frame 1 resent", "10.16.96.0/24",
     WithArgs(kFixedTiming, {"--drop", "1:3"}), 1, Restart::kCamera},
    {"fixed timing, 3 frames, camera restarts, 64-bit ids, a packet of frame 1 resent",
     "10.16.93.0/24", WithArgs(kFixedTiming, {"--drop", "1:3", "--extended-ids-only"}), 3,
     Restart::kCamera},
    {"fixed timing, 3 frames, stream restarts, a packet of frame 1 resent", "10.16.94.0/24",
     WithArgs(kFixedTiming, {"--drop", "1:3"}), 3, Restart::kStream},
    // Ids that run on with a clock started again at each start: the single frame of each
    // acquisition is begun a moment after the start, now a little sooner, now a little later.
    {"clock reset at start, ids running on, 1 frame, stream restarts",
     "10.16.97.0/24",
     {"--clock-reset-at-start"},
     1,
     Restart::kStream,
     true},
    {"clock reset at start, ids running on, 2 frames, stream restarts",
     "10.16.98.0/24",
     {"--clock-reset-at-start"},
     2,
     Restart::kStream,
     true},
    {"fixed timing, 3 frames, a monitor, a packet of frame 1 resent", "10.16.95.0/24",
     WithArgs(kFixedTiming, {"--drop", "1:3"}), 3, Restart::kMonitor},
    // The network shuffles packets: a repeated frame's leader may come after its first
    // packets, which come back by resend.
    {"fixed timing, 1 frame, camera restarts, packets shuffled", "10.16.143.0/24",
     WithArgs(kFixedTiming, {"--reorder", "8"}), 1, Restart::kCamera},
    {"fixed timing, 3 frames, stream restarts, packets shuffled", "10.16.144.0/24",
     WithArgs(kFixedTiming, {"--reorder", "8"}), 3, Restart::kStream},
    {"fixed timing, 3 frames, a monitor, packets shuffled", "10.16.146.0/24",
     WithArgs(kFixedTiming, {"--reorder", "8"}), 3, Restart::kMonitor},
    // The packet right after the repeated leader is lost, or the whole payload (the trailer
    // still shows the frame sent from its start).
    {"fixed timing, 1 frame, camera restarts, the first packet after the leader resent",
     "10.16.147.0/24", WithArgs(kFixedTiming, {"--drop", "1:1"}), 1, Restart::kCamera},
    {"fixed timing, 1 frame, camera restarts, the whole payload of frame 1 resent",
     "10.16.148.0/24", WithArgs(kFixedTiming, {"--drop", "1:1-840"}), 1, Restart::kCamera},
    // Ids from 1 at each start, a clock that runs on and a fixed timing: frame k of every
    // acquisition has the same block id and a later timestamp.
    {"ids from 1, clock running on, fixed timing, 1 frame, stream restarts",
     "10.16.145.0/24",
     {"--fixed-frame-timing"},
     1,
     Restart::kStream},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostRepeatingCamera, ::testing::ValuesIn(kRepeatCases),
                         CaseName<::testing::TestParamInfo<RepeatCase>>);

}  // namespace
