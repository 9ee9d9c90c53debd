// Restarts of a vireo camera's acquisition, end to end, one table: each row is a camera (its ids
// and clock across a start, its stream's timing), a network (loss, shuffled and duplicated
// packets) and a consumer (how it restarts). camsim's frame log names the acquisition that began
// each frame. Every row checks each acquisition: every frame the camera sent whole is delivered
// once, in the camera's order, and no frame of an earlier acquisition is, except in rows where
// the stream cannot tell one (see CStreamVireoHost.h): there the old frames are reported, and
// every new frame must still come. A frame the consumer never got fails a row only when the
// stream's judge dropped it: one given up for want of packets or buffers (a starved machine,
// a lossy network) is reported by the stream's counters and is no fault of a rule.
#include "HostFixture.h"

#include "CameraControl.h"
#include "RestartLog.h"

#include "gev/StreamRegistersGEV.h"
#include "host/CStreamVireoHost.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace hosttest;

namespace {

using namespace restarttest;

enum class Consumer {
    kDs,           // AcquisitionStop, DSStop, flush, queue again, DSStart, AcquisitionStart
    kDsDrained,    // the same without the flush: what the output queue holds is taken first
    kDsStopFirst,  // DSStop before AcquisitionStop
    kCamera,       // AcquisitionStop, AcquisitionStart; the stream runs on
    kStartOnly,    // AcquisitionStart alone (the camera ends each acquisition by itself)
    kMonitor       // read-only, beside another host that restarts the camera
};

struct Row {
    const char* name;
    const char* subnet;
    std::vector<std::string> camera;
    Consumer consumer;
    // Frames an acquisition: the camera ends it by itself after them (`selfEnding`), or the
    // consumer restarts once that many of it were delivered.
    int frames = 10;
    bool selfEnding = false;
    int acquisitions = 8;
    // The consumer resets the camera's clock (GevTimestampControlReset) between
    // DSStartAcquisition and AcquisitionStart, as it does to align several cameras' clocks.
    bool consumerResetsClock = false;
    // The stream can tell every frame of an earlier acquisition here (see CStreamVireoHost.h),
    // except, with a coarse clock tick, one begun in the tick the stop's reading fell in.
    bool told = true;
    bool coarseTick = false;
    uint32_t width = 640, height = 480;
    // Another receiver of the stream asks for resends, answered to where the stream goes: the
    // camera sends a recent block again whole after every third frame delivered, and at each
    // start the last one delivered before the stop.
    bool foreignResends = false;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class HostRestart : public HostFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
    void TearDown() override {
        if (!m_log.empty()) ::unlink(m_log.c_str());
        HostFixture::TearDown();
    }
    void StartLoggingCamera(const Row& r) {
        char path[] = "/tmp/host_restart_framelog_XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_log = path;
        StartRig(r.subnet, 1);
        std::vector<std::string> args = r.camera;
        args.insert(args.end(), {"--frame-log", m_log, "--width", std::to_string(r.width),
                                 "--height", std::to_string(r.height)});
        if (r.selfEnding)
            args.insert(args.end(), {"--frames-per-acquisition", std::to_string(r.frames)});
        // A row with a frame rate of its own sets it instead of the fixture's.
        if (std::find(args.begin(), args.end(), "--frame-rate") != args.end())
            m_camera = &StartCameraWith(0, args);
        else
            m_camera = &StartCamera(0, args);
    }
    void StartStream() {
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
    }
    void StopStream() {
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    }
    // The stream's own report of frames it gave up or found no buffer for.
    uint64_t ReportedLost() {
        return StreamRegister(rg::gev::streamreg::kFailedBufferCount) +
               StreamRegister(rg::gev::streamreg::kBufferUnderrunCount);
    }

    // Every frame the camera sent whole in acquisition `run` is among `delivered`.
    bool AllSentDelivered(int run, const std::vector<Key>& delivered) {
        for (const Begun& b : ReadFrameLog(m_log)) {
            if (b.acquisition != static_cast<uint64_t>(run) || !b.sent) continue;
            if (std::find(delivered.begin(), delivered.end(), Key{b.block, b.timestamp}) ==
                delivered.end())
                return false;
        }
        return true;
    }

    std::string m_log;
    gevtest::GevCamera* m_camera = nullptr;
};

TEST_P(HostRestart, EachAcquisitionWholeOnceInOrderAndNothingOld) {
    // Generous: a loaded machine may take seconds for a frame.
    constexpr auto kIdle = std::chrono::seconds(5);
    constexpr uint16_t kMonitoredPort = 45000;
    const Row& r = GetParam();
    DropLog drops;
    StartLoggingCamera(r);
    ASSERT_FALSE(HasFatalFailure());
    const bool monitor = r.consumer == Consumer::kMonitor;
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
    OpenStream(r.width, r.height, monitor ? DEVICE_ACCESS_READONLY : DEVICE_ACCESS_CONTROL);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));
    const auto camera = [&](uint64_t command) {
        if (monitor)
            ASSERT_TRUE(controller->Write(static_cast<uint32_t>(command), 1));
        else
            ASSERT_EQ(WriteCameraLe(command, 1), GC_ERR_SUCCESS);
    };

    // Delivered block ids and timestamps, by the acquisition the consumer was in.
    std::vector<std::vector<Key>> runs(r.acquisitions + 1);
    uint64_t reportedLost = 0;
    const bool dsRestarts = r.consumer == Consumer::kDs || r.consumer == Consumer::kDsDrained ||
                            r.consumer == Consumer::kDsStopFirst;
    StartStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int run = 1; run <= r.acquisitions; ++run) {
        if (run > 1) {
            if (r.consumer == Consumer::kDsStopFirst) {
                reportedLost += ReportedLost();
                StopStream();
                camera(kAcquisitionStop);
            } else if (r.consumer != Consumer::kStartOnly) {
                camera(kAcquisitionStop);
                if (dsRestarts) {
                    reportedLost += ReportedLost();
                    StopStream();
                }
            }
            ASSERT_FALSE(HasFatalFailure());
            if (!dsRestarts) {
                // The stream runs on: what it delivered before the start is the acquisition
                // before's, taken until each frame the camera sent whole in it came.
                const auto until = std::chrono::steady_clock::now() + kIdle;
                Frame f;
                while (!AllSentDelivered(run - 1, runs[run - 1]) &&
                       Next(f, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   until - std::chrono::steady_clock::now())
                                   .count())) {
                    runs[run - 1].emplace_back(f.frameId, f.timestamp);
                    Requeue(f);
                }
            } else if (r.consumer == Consumer::kDsDrained) {
                // What the stream delivered before its stop is the acquisition before's.
                Frame f;
                while (Next(f, 0)) {
                    runs[run - 1].emplace_back(f.frameId, f.timestamp);
                    Requeue(f);
                }
            } else if (dsRestarts) {
                ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
                for (BUFFER_HANDLE h : buffers)
                    ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
            }
            drops.SetRun(run);
            if (dsRestarts) StartStream();
            ASSERT_FALSE(HasFatalFailure());
        }
        if (r.consumerResetsClock) {
            uint32_t reset = htonl(1);
            size_t size = sizeof reset;
            ASSERT_EQ(GCWritePort(m_port, 0x0944, &reset, &size), GC_ERR_SUCCESS);
        }
        camera(kAcquisitionStart);
        ASSERT_FALSE(HasFatalFailure());
        if (r.foreignResends && run > 1 && !runs[run - 1].empty())
            m_camera->Command("resend " + std::to_string(runs[run - 1].back().first));
        // Until as many frames of this acquisition came as it is to have, or none for a while.
        size_t ofThisRun = 0;
        Frame f;
        while (ofThisRun < static_cast<size_t>(r.frames) &&
               Next(f, std::chrono::milliseconds(kIdle).count())) {
            runs[run].emplace_back(f.frameId, f.timestamp);
            Requeue(f);
            if (r.foreignResends && runs[run].size() % 3 == 0 && runs[run].size() >= 2)
                m_camera->Command("resend " +
                                  std::to_string(runs[run][runs[run].size() - 2].first));
            for (const Begun& b : ReadFrameLog(m_log))
                if (b.acquisition == static_cast<uint64_t>(run) &&
                    Key{b.block, b.timestamp} == runs[run].back()) {
                    ++ofThisRun;
                    break;
                }
        }
    }
    camera(kAcquisitionStop);
    reportedLost += ReportedLost();
    StopStream();

    // Each acquisition against what the camera began in it. A delivered frame is taken for the
    // next one the camera began in this acquisition, unless that would pass frames it sent
    // whole and the frame is one of an earlier acquisition (or was delivered already): a
    // camera that repeats its ids and timestamps makes the two look alike.
    const std::vector<Begun> log = ReadFrameLog(m_log);
    const std::vector<std::pair<int, Key>> dropped = drops.Dropped();
    int old = 0, twice = 0, unknown = 0, missing = 0, ruleDropped = 0;
    std::ostringstream figures, faults;
    for (int run = 1; run <= r.acquisitions; ++run) {
        std::vector<size_t> ofRun;  // places in the log
        std::set<Key> earlier;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].acquisition == static_cast<uint64_t>(run)) ofRun.push_back(i);
            if (log[i].acquisition < static_cast<uint64_t>(run))
                earlier.insert({log[i].block, log[i].timestamp});
        }
        size_t next = 0, delivered = 0, oldHere = 0, oldUntold = 0;
        std::set<Key> matched;
        for (const Key& d : runs[run]) {
            size_t at = next;
            bool passesSent = false;
            while (at < ofRun.size() && Key{log[ofRun[at]].block, log[ofRun[at]].timestamp} != d) {
                passesSent = passesSent || log[ofRun[at]].sent;
                ++at;
            }
            const bool found = at < ofRun.size();
            if (found && !(passesSent && (earlier.count(d) || matched.count(d)))) {
                next = at + 1;
                matched.insert(d);
                ++delivered;
            } else if (matched.count(d)) {
                ++twice;
                faults << " acquisition " << run << ": block " << d.first << " twice;";
            } else if (earlier.count(d)) {
                ++oldHere;
                if ((r.coarseTick && LastTickOfItsAcquisition(log, d, run)) ||
                    drops.Untold(run, d.second))
                    ++oldUntold;
            } else {
                ++unknown;
                faults << " acquisition " << run << ": block " << d.first << " ts " << d.second
                       << " not begun in it or out of order;";
            }
        }
        old += static_cast<int>(oldHere - oldUntold);
        if (oldHere > oldUntold && r.told)
            faults << " acquisition " << run << ": " << oldHere - oldUntold
                   << " frames of an earlier one;";
        // The frames sent whole up to the last one delivered (all of them when the camera ended
        // the acquisition by itself): each missing one was given up by the stream, or dropped
        // by its judge.
        const size_t upTo = r.selfEnding ? ofRun.size() : next;
        size_t sent = 0;
        for (size_t k = 0; k < upTo; ++k) {
            const Begun& b = log[ofRun[k]];
            if (!b.sent) continue;
            ++sent;
            if (matched.count({b.block, b.timestamp})) continue;
            ++missing;
            for (const auto& [when, key] : dropped)
                if (when == run && key == Key{b.block, b.timestamp}) {
                    ++ruleDropped;
                    faults << " acquisition " << run << ": block " << b.block
                           << " dropped by the judge;";
                    break;
                }
        }
        figures << " " << run << ":" << delivered << "/" << sent;
        if (oldHere) figures << "+" << oldHere << "old";
        if (oldUntold) figures << "(" << oldUntold << " untold)";
    }
    std::cout << "[ figures  ] " << r.name << " (acquisition:delivered/sent whole)" << figures.str()
              << "; judge dropped " << dropped.size() << ", stream reported " << reportedLost
              << " lost\n";
    EXPECT_EQ(ruleDropped, 0) << faults.str();
    EXPECT_EQ(twice, 0) << faults.str();
    EXPECT_EQ(unknown, 0) << faults.str();
    if (r.told) {
        EXPECT_EQ(old, 0) << faults.str();
    }
    // Frames given up for want of packets or buffers are the stream's to report.
    EXPECT_LE(missing - ruleDropped, static_cast<int>(reportedLost))
        << "frames lost unreported;" << faults.str();
}

const std::vector<std::string> kRepeating = {"--restart-ids-at-start", "--clock-reset-at-start",
                                             "--fixed-frame-timing"};
std::vector<std::string> With(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

const Row kRows[] = {
    // Ids and clock running on: the clock read after the stop and after the start tells every
    // frame begun before the stop, however late it comes and whatever the clock's tick.
    {"ids and clock run on, DS restarts", "10.16.61.0/24", {}, Consumer::kDs},
    {"stream held back 50 ms, DS restarts",
     "10.16.62.0/24",
     {"--stream-delay", "50"},
     Consumer::kDs},
    {"stream held back 50 ms, 64-bit ids, DS restarts",
     "10.16.63.0/24",
     {"--stream-delay", "50", "--extended-ids-only"},
     Consumer::kDs},
    {.name = "stream held back 100 ms, 100 ms clock tick, DS restarts",
     .subnet = "10.16.64.0/24",
     .camera = {"--stream-delay", "100", "--clock-tick-ms", "100"},
     .consumer = Consumer::kDs,
     .coarseTick = true},
    {"stream held back 50 ms, 3 % loss, lost resends, DS restarts",
     "10.16.65.0/24",
     {"--stream-delay", "50", "--loss", "0.03", "--loss-resends", "--seed", "5"},
     Consumer::kDs},
    {.name = "stream held back 50 ms, 1 ms clock tick, DSStopAcquisition first",
     .subnet = "10.16.66.0/24",
     .camera = {"--stream-delay", "50", "--clock-tick-ms", "1"},
     .consumer = Consumer::kDsStopFirst,
     .coarseTick = true},
    {"fixed timing, clock running on, 1 frame, DS restarts",
     "10.16.67.0/24",
     {"--fixed-frame-timing"},
     Consumer::kDs,
     1,
     true},
    {"ids from 1, stream held back 20 ms, shuffled within 64, DS restarts",
     "10.16.68.0/24",
     {"--restart-ids-at-start", "--stream-delay", "20", "--reorder", "64"},
     Consumer::kDs},
    {"ids from 1, shuffled within 16, 1 frame, camera restarts",
     "10.16.69.0/24",
     {"--restart-ids-at-start", "--reorder", "16"},
     Consumer::kCamera,
     1,
     true},
    {.name = "3-packet frames, 30 % duplicates, shuffled within 8, 100 fps",
     .subnet = "10.16.70.0/24",
     .camera = {"--duplicate", "0.3", "--reorder", "8", "--frame-rate", "100"},
     .consumer = Consumer::kCamera,
     .frames = 400,
     .acquisitions = 1,
     .width = 16,
     .height = 8},
    {.name = "3-packet frames, ids from 1, 5 % duplicates, camera restarts",
     .subnet = "10.16.71.0/24",
     .camera = {"--restart-ids-at-start", "--duplicate", "0.05", "--frame-rate", "100"},
     .consumer = Consumer::kCamera,
     .width = 16,
     .height = 8},
    // A camera that ends each acquisition by itself, started again without a stop: no start
    // after a stop, nothing is dropped, and a finished block's id is the new frame's.
    {.name = "repeating camera, 3 frames, started again without a stop",
     .subnet = "10.16.85.0/24",
     .camera = kRepeating,
     .consumer = Consumer::kStartOnly,
     .frames = 3,
     .selfEnding = true,
     .told = false},
    {.name = "ids from 1, clock running on, 1 frame, started again without a stop, 64-bit ids",
     .subnet = "10.16.86.0/24",
     .camera = {"--restart-ids-at-start", "--extended-ids-only", "--reorder", "16"},
     .consumer = Consumer::kStartOnly,
     .frames = 1,
     .selfEnding = true,
     .told = false},
    {"3 % loss, lost resends, 64-bit ids, camera restarts",
     "10.16.72.0/24",
     {"--loss", "0.03", "--loss-resends", "--seed", "7", "--extended-ids-only"},
     Consumer::kCamera},
    // Another receiver's resends reach the controller too: flagged resent with 64-bit ids,
    // unflagged with 16-bit ones, of blocks it finished with no start since, or of the
    // acquisition before after a start (then told by the clock).
    {.name = "controller beside a receiver that asks for resends, DS restarts",
     .subnet = "10.16.83.0/24",
     .camera = {},
     .consumer = Consumer::kDs,
     .foreignResends = true},
    {.name = "controller beside a receiver that asks for resends, 64-bit ids, camera restarts",
     .subnet = "10.16.84.0/24",
     .camera = {"--extended-ids-only"},
     .consumer = Consumer::kCamera,
     .foreignResends = true},
    // A clock that goes back at the start (a reset by the consumer or by the camera), or
    // stamps 0, or ticks once a second: a late frame that came after the start cannot be told.
    {.name = "consumer resets the clock, stream held back 50 ms, DS restarts",
     .subnet = "10.16.73.0/24",
     .camera = {"--stream-delay", "50"},
     .consumer = Consumer::kDs,
     .consumerResetsClock = true,
     .told = false},
    {.name = "clock reset at AcquisitionStart, stream held back 50 ms, DS restarts drained",
     .subnet = "10.16.74.0/24",
     .camera = {"--clock-reset-at-start", "--stream-delay", "50"},
     .consumer = Consumer::kDsDrained,
     .told = false},
    {.name = "timestamps 0, stream held back 50 ms, DS restarts",
     .subnet = "10.16.75.0/24",
     .camera = {"--zero-timestamps", "--stream-delay", "50"},
     .consumer = Consumer::kDs,
     .told = false},
    {.name = "1 s clock tick, stream held back 50 ms, DS restarts",
     .subnet = "10.16.76.0/24",
     .camera = {"--clock-tick-ms", "1000", "--stream-delay", "50"},
     .consumer = Consumer::kDs,
     .told = false},
    // A camera that begins every acquisition alike (ids from 1, clock from 0, fixed timing):
    // frame k of each acquisition is the same; each must come once per acquisition.
    {.name = "repeating camera, 1 frame, DS restarts",
     .subnet = "10.16.77.0/24",
     .camera = kRepeating,
     .consumer = Consumer::kDs,
     .frames = 1,
     .selfEnding = true,
     .told = false},
    {.name = "repeating camera, 10 frames, camera restarts, 160x120 shuffled within 64",
     .subnet = "10.16.78.0/24",
     .camera = With(kRepeating, {"--reorder", "64"}),
     .consumer = Consumer::kCamera,
     .selfEnding = true,
     .told = false,
     .width = 160,
     .height = 120},
    {.name = "repeating camera, 1 frame, camera restarts, 1 ms tick, 64-bit ids",
     .subnet = "10.16.79.0/24",
     .camera = With(kRepeating, {"--clock-tick-ms", "1", "--extended-ids-only"}),
     .consumer = Consumer::kCamera,
     .frames = 1,
     .selfEnding = true,
     .told = false},
    // A read-only monitor sees none of the controller's commands.
    {.name = "monitor, repeating camera, 10 frames",
     .subnet = "10.16.80.0/24",
     .camera = kRepeating,
     .consumer = Consumer::kMonitor,
     .selfEnding = true,
     .told = false},
    {.name = "monitor, ids running on, 64-bit ids, 3 % loss",
     .subnet = "10.16.81.0/24",
     .camera = {"--extended-ids-only", "--loss", "0.03", "--seed", "3"},
     .consumer = Consumer::kMonitor,
     .told = false},
    {.name = "monitor, timestamps 0, 1 frame, shuffled within 16",
     .subnet = "10.16.82.0/24",
     .camera = {"--restart-ids-at-start", "--zero-timestamps", "--reorder", "16"},
     .consumer = Consumer::kMonitor,
     .frames = 1,
     .selfEnding = true,
     .told = false},
};

INSTANTIATE_TEST_SUITE_P(Table, HostRestart, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
