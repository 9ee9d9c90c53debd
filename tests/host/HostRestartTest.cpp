// Restarts of a vireo camera's acquisition, end to end, in tables: each row is a camera (its ids
// and clock across a start, its stream's timing), a network (loss, shuffled and duplicated
// packets) and a consumer (how it restarts). The second table is a hostile camera, a bad network
// and an unusual consumer: commands carried in stacks, a clock reset after the start or together
// with it, a camera restarted at once while its stream is held back, the leader of an
// acquisition's first frame lost, a clock stepped at the start. camsim's frame log names the
// acquisition that began each frame. Every row checks each acquisition: every frame the camera
// sent whole is delivered once, in the camera's order, and no frame of an earlier acquisition is,
// except in rows where the stream cannot tell one (see CStreamVireoHost.h): there the old frames
// are reported, and every new frame must still come. A frame the consumer never got fails a row
// only when the stream's judge dropped it: one given up for want of packets or buffers (a starved
// machine, a lossy network) is reported by the stream's counters and is no fault of a rule.
#include "RestartLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <iostream>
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
    kMonitor,      // read-only, beside another host that restarts the camera
    kCameraAtOnce  // AcquisitionStop, AcquisitionStart at once; the stream runs on, nothing drained
};

// How the consumer resets the camera's clock (GevTimestampControlReset) at a restart.
enum class Reset {
    kNone,
    kBeforeStart,       // a write of its own before AcquisitionStart
    kAfterStart,        // a write of its own right after AcquisitionStart
    kStackedWithStart,  // one stack: the reset, then AcquisitionStart
    kLatchAndReset      // one write of latch and reset together (3) before AcquisitionStart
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
    // The consumer resets the camera's clock (GevTimestampControlReset) at each start, as it
    // does to align several cameras' clocks.
    Reset reset = Reset::kNone;
    // AcquisitionStop and AcquisitionStart each go as a stack of one entry (GCWritePortStacked),
    // or both in one stack (the stream runs on meanwhile).
    bool stacked = false;
    bool stopAndStartOneStack = false;
    // The stream can tell every frame of an earlier acquisition here (see CStreamVireoHost.h),
    // except, with a coarse clock tick, one begun in the tick the stop's reading fell in.
    bool told = true;
    bool coarseTick = false;
    uint32_t width = 640, height = 480;
    // The network loses the first send of the leader of a frame (--drop B:0), its resend comes:
    // that frame must come in each acquisition, as it does inside one.
    std::vector<uint64_t> leaderLost = {};
    // Another receiver of the stream asks for resends, answered to where the stream goes: the
    // camera sends a recent block again whole after every third frame delivered, and at each
    // start the last one delivered before the stop.
    bool foreignResends = false;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class HostRestart : public RestartFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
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
        controller = TakeCameraForMonitor(kMonitoredPort);
        ASSERT_FALSE(HasFailure());
    }
    OpenStream(r.width, r.height, monitor ? DEVICE_ACCESS_READONLY : DEVICE_ACCESS_CONTROL);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));
    const auto stack = [&](std::vector<std::pair<uint64_t, uint32_t>> writes) {
        std::vector<uint32_t> values;
        std::vector<PORT_REGISTER_STACK_ENTRY> entries;
        values.reserve(writes.size());
        for (const auto& [address, value] : writes) {
            values.push_back(value);
            entries.push_back({address, &values.back(), sizeof(uint32_t)});
        }
        size_t count = entries.size();
        ASSERT_EQ(GCWritePortStacked(m_port, entries.data(), &count), GC_ERR_SUCCESS);
        ASSERT_EQ(count, entries.size());
    };
    const uint32_t kResetValue = htonl(1);
    const auto camera = [&](uint64_t command) {
        if (r.stacked)
            stack({{command, 1}});
        else if (monitor)
            ASSERT_TRUE(controller->Write(static_cast<uint32_t>(command), 1));
        else
            ASSERT_EQ(WriteCameraLe(command, 1), GC_ERR_SUCCESS);
    };
    // When the consumer carried each start that followed a stop it carried.
    std::vector<uint64_t> startAfterStopNs(r.acquisitions + 1, 0);
    const auto noteStart = [&](int run) {
        if (run > 1 && !monitor && r.consumer != Consumer::kStartOnly)
            startAfterStopNs[run] = MonotonicNs();
    };

    // Delivered block ids and timestamps, by the acquisition the consumer was in.
    std::vector<std::vector<Key>> runs(r.acquisitions + 1);
    uint64_t reportedLost = 0;
    const bool atOnce = r.consumer == Consumer::kCameraAtOnce;
    const bool dsRestarts = r.consumer == Consumer::kDs || r.consumer == Consumer::kDsDrained ||
                            r.consumer == Consumer::kDsStopFirst;
    const uint64_t droppedUnreadBefore = rgtest::UdpReceiveBufferErrors();
    StartStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int run = 1; run <= r.acquisitions; ++run) {
        if (run > 1) {
            if (r.consumer == Consumer::kDsStopFirst) {
                reportedLost += ReportedLost();
                StopStream();
                camera(kAcquisitionStop);
            } else if (r.stopAndStartOneStack || r.consumer == Consumer::kStartOnly) {
                // The stop goes with the start below, or the camera ended by itself.
            } else {
                camera(kAcquisitionStop);
                if (dsRestarts) {
                    reportedLost += ReportedLost();
                    StopStream();
                }
            }
            ASSERT_FALSE(HasFatalFailure());
            if (atOnce) {
                // The stream runs on and the camera starts again at once: what the stream
                // delivered before the start is the acquisition before's, what comes after it
                // this one's.
                Frame f;
                while (Next(f, 0)) {
                    runs[run - 1].emplace_back(f.frameId, f.timestamp);
                    Requeue(f);
                }
            } else if (!dsRestarts) {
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
        const auto writeReset = [&](uint32_t value) {
            size_t size = sizeof value;
            ASSERT_EQ(GCWritePort(m_port, 0x0944, &value, &size), GC_ERR_SUCCESS);
        };
        if (r.reset == Reset::kBeforeStart) writeReset(kResetValue);
        if (r.reset == Reset::kLatchAndReset) writeReset(htonl(3));
        noteStart(run);
        if (r.stopAndStartOneStack && run > 1)
            stack({{kAcquisitionStop, 1}, {kAcquisitionStart, 1}});
        else if (r.reset == Reset::kStackedWithStart)
            stack({{0x0944, kResetValue}, {kAcquisitionStart, 1}});
        else
            camera(kAcquisitionStart);
        ASSERT_FALSE(HasFatalFailure());
        if (r.reset == Reset::kAfterStart) writeReset(kResetValue);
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

    const std::vector<Begun> log = ReadFrameLog(m_log);
    const Tally t = Count(log, runs, drops, !monitor,
                          {r.selfEnding, r.told, r.coarseTick, r.leaderLost, startAfterStopNs});
    std::cout << "[ figures  ] " << r.name << " (acquisition:delivered/sent whole)" << t.figures
              << ", stream reported " << reportedLost << " lost\n";
    EXPECT_EQ(t.ruleDropped, 0) << t.faults;
    // A frame whose leader's resend never completed it is the machine's when the host dropped
    // datagrams unread, or when the camera itself stalled (frames it began further apart than
    // the stream's frame retention, 200 ms, at its 30 frames/s): its answer then came too late.
    const uint64_t droppedUnread = rgtest::UdpReceiveBufferErrors() - droppedUnreadBefore;
    uint64_t longestGapNs = 0;
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].acquisition == log[i - 1].acquisition && log[i].timestamp > log[i - 1].timestamp)
            longestGapNs = std::max(longestGapNs, log[i].timestamp - log[i - 1].timestamp);
    const bool starved = droppedUnread > 0 || longestGapNs > 200'000'000;
    if (t.leaderLostMissing > 0 && starved)
        std::cout << "[ starved  ] " << r.name << ": " << droppedUnread
                  << " datagrams dropped unread, the camera's longest gap between frames "
                  << longestGapNs / 1'000'000 << " ms;" << t.faults << "\n";
    else
        EXPECT_EQ(t.leaderLostMissing, 0) << t.faults;
    // Whatever the camera's clock: a frame of the acquisition before whose first packet came
    // before the start that followed a stop is dropped.
    EXPECT_EQ(t.cameBeforeStart, 0) << t.faults;
    EXPECT_EQ(t.twice, 0) << t.faults;
    EXPECT_EQ(t.unknown, 0) << t.faults;
    if (r.told) {
        EXPECT_EQ(t.old, 0) << t.faults;
    }
    // Frames given up for want of packets or buffers are the stream's to report.
    EXPECT_LE(t.missing - t.ruleDropped, static_cast<int>(reportedLost))
        << "frames lost unreported;" << t.faults;
    if (HasFailure()) std::cout << t.detail;
}

const std::vector<std::string> kHeldBack = {"--stream-delay", "50"};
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
     .reset = Reset::kBeforeStart,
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

const Row kAttackRows[] = {
    // Commands in stacks: each is carried as a write of its own.
    {.name = "stop and start in one stack, stream runs on",
     .subnet = "10.19.1.0/24",
     .camera = {},
     .consumer = Consumer::kCameraAtOnce,
     .stopAndStartOneStack = true},
    {.name = "stop and start in one stack, stream held back 50 ms",
     .subnet = "10.19.2.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kCameraAtOnce,
     .stopAndStartOneStack = true},
    {.name = "stop and start each stacked, stream held back 50 ms, DS restarts",
     .subnet = "10.19.3.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .stacked = true},
    // The camera restarted at once while its stream runs on, held back: the late frames of the
    // acquisition before come after the start.
    {.name = "camera restarts at once, stream held back 50 ms",
     .subnet = "10.19.4.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kCameraAtOnce},
    {.name = "camera restarts at once, stream held back 100 ms, 64-bit ids",
     .subnet = "10.19.5.0/24",
     .camera = {"--stream-delay", "100", "--extended-ids-only"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "camera restarts at once, ids from 1, stream held back 50 ms",
     .subnet = "10.19.6.0/24",
     .camera = With(kHeldBack, {"--restart-ids-at-start"}),
     .consumer = Consumer::kCameraAtOnce},
    {.name = "camera restarts at once, 64-bit ids from 1, stream held back 100 ms",
     .subnet = "10.19.33.0/24",
     .camera = {"--restart-ids-at-start", "--extended-ids-only", "--stream-delay", "100"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "camera restarts at once, ids from 1, stream held back 100 ms",
     .subnet = "10.19.34.0/24",
     .camera = {"--restart-ids-at-start", "--stream-delay", "100"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "camera restarts at once, acknowledges 30 ms late",
     .subnet = "10.19.7.0/24",
     .camera = {"--ack-delay", "30"},
     .consumer = Consumer::kCameraAtOnce},
    // The camera starts when the command's first copy comes; its acknowledge is lost, and the
    // producer's repeat is only acknowledged.
    {.name = "AcquisitionStart acknowledged only on its repeat, camera restarts at once",
     .subnet = "10.19.27.0/24",
     .camera = {"--ack-drop-start"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "AcquisitionStart acknowledged only on its repeat, 64-bit ids, DS restarts",
     .subnet = "10.19.28.0/24",
     .camera = {"--ack-drop-start", "--extended-ids-only"},
     .consumer = Consumer::kDs},
    {.name = "AcquisitionStart acknowledged only on its repeat, ids from 1, held back 20 ms, "
             "DS restarts",
     .subnet = "10.19.29.0/24",
     .camera = {"--ack-drop-start", "--restart-ids-at-start", "--stream-delay", "20"},
     .consumer = Consumer::kDs},
    // The consumer resets the clock in other ways than a write before the start: no frame of the
    // new acquisition may be taken for an old one.
    {.name = "consumer resets the clock right after AcquisitionStart, DS restarts",
     .subnet = "10.19.8.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .reset = Reset::kAfterStart,
     .told = false},
    {.name = "consumer resets the clock right after AcquisitionStart, camera restarts",
     .subnet = "10.19.9.0/24",
     .camera = {},
     .consumer = Consumer::kCamera,
     .reset = Reset::kAfterStart,
     .told = false},
    {.name = "consumer resets the clock in one stack with AcquisitionStart, DS restarts",
     .subnet = "10.19.10.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .reset = Reset::kStackedWithStart,
     .told = false},
    {.name = "consumer latches and resets the clock in one write, DS restarts",
     .subnet = "10.19.11.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .reset = Reset::kLatchAndReset,
     .told = false},
    // A clock that steps at the start.
    {.name = "clock stepped 10 s forward at AcquisitionStart, stream held back 50 ms, DS restarts",
     .subnet = "10.19.12.0/24",
     .camera = With(kHeldBack, {"--clock-step-at-start", "10000"}),
     .consumer = Consumer::kDs},
    {.name = "clock stepped 10 s forward at AcquisitionStart, camera restarts at once",
     .subnet = "10.19.13.0/24",
     .camera = With(kHeldBack, {"--clock-step-at-start", "10000"}),
     .consumer = Consumer::kCameraAtOnce},
    {.name = "clock stepped 30 ms back at AcquisitionStart, camera restarts at once",
     .subnet = "10.19.14.0/24",
     .camera = With(kHeldBack, {"--clock-step-at-start", "-30", "--clock-start", "100000"}),
     .consumer = Consumer::kCameraAtOnce,
     .told = false},
    // The clock steps back at the start by less than the time from the stop's reading to the
    // start's, acknowledges late: the readings say it did not go back, the first frame's
    // timestamp (the clock at the start) lies below the stop's reading.
    {.name = "clock 45 ms back at the start, acknowledges 30 ms late, camera restarts at once",
     .subnet = "10.19.30.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-45", "--clock-start", "100000"},
     .consumer = Consumer::kCameraAtOnce,
     .told = false},
    {.name = "clock 75 ms back at the start, acknowledges 30 ms late, camera restarts at once",
     .subnet = "10.19.31.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-75", "--clock-start", "100000"},
     .consumer = Consumer::kCameraAtOnce,
     .told = false},
    {.name = "clock 75 ms back at the start, acknowledges 30 ms late, DS restarts",
     .subnet = "10.19.32.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-75", "--clock-start", "100000"},
     .consumer = Consumer::kDs,
     .told = false},
    {.name = "1 s clock tick, camera restarts at once, stream held back 50 ms",
     .subnet = "10.19.15.0/24",
     .camera = With(kHeldBack, {"--clock-tick-ms", "1000"}),
     .consumer = Consumer::kCameraAtOnce,
     .told = false},
    {.name = "100 ms clock tick, ids from 1, 64-bit ids, held back 100 ms, camera restarts at once",
     .subnet = "10.19.16.0/24",
     .camera = {"--clock-tick-ms", "100", "--restart-ids-at-start", "--extended-ids-only",
                "--stream-delay", "100"},
     .consumer = Consumer::kCameraAtOnce,
     .coarseTick = true},
    // The leader of each acquisition's first frame lost (its resend comes).
    {.name = "leader of block 1 lost, ids from 1, 10-frame acquisitions, DS restarts",
     .subnet = "10.19.17.0/24",
     .camera = {"--restart-ids-at-start", "--drop", "1:0"},
     .consumer = Consumer::kDs,
     .selfEnding = true,
     .leaderLost = {1}},
    {.name = "leader of block 1 lost, ids from 1, 64-bit ids, 10-frame acquisitions, camera "
             "restarts",
     .subnet = "10.19.18.0/24",
     .camera = {"--restart-ids-at-start", "--drop", "1:0", "--extended-ids-only"},
     .consumer = Consumer::kCamera,
     .selfEnding = true,
     .leaderLost = {1}},
    {.name = "leader of each first frame lost, ids run on, 10-frame acquisitions, camera restarts",
     .subnet = "10.19.19.0/24",
     .camera = {"--drop", "11:0", "--drop", "21:0", "--drop", "31:0", "--drop", "41:0", "--drop",
                "51:0", "--drop", "61:0", "--drop", "71:0"},
     .consumer = Consumer::kCamera,
     .selfEnding = true,
     .leaderLost = {11, 21, 31, 41, 51, 61, 71}},
    {.name = "leader of each first frame lost, ids run on, held back 50 ms, DS restarts",
     .subnet = "10.19.20.0/24",
     .camera = With(kHeldBack, {"--drop", "11:0", "--drop", "21:0", "--drop", "31:0", "--drop",
                                "41:0", "--drop", "51:0", "--drop", "61:0", "--drop", "71:0"}),
     .consumer = Consumer::kDs,
     .selfEnding = true,
     .leaderLost = {11, 21, 31, 41, 51, 61, 71}},
    // The same loss inside an acquisition: the leader's resend completes the frame.
    {.name = "leader of block 5 lost, ids run on, 10-frame acquisitions, camera restarts",
     .subnet = "10.19.26.0/24",
     .camera = {"--drop", "5:0", "--drop", "15:0", "--drop", "25:0"},
     .consumer = Consumer::kCamera,
     .selfEnding = true,
     .acquisitions = 3,
     .leaderLost = {5, 15, 25}},
    // Tiny frames, duplicated and shuffled, restarted at once.
    {.name = "3-packet frames, ids from 1, 30 % duplicates, camera restarts at once",
     .subnet = "10.19.21.0/24",
     .camera = {"--restart-ids-at-start", "--duplicate", "0.3", "--frame-rate", "100"},
     .consumer = Consumer::kCameraAtOnce,
     .width = 16,
     .height = 8},
    {.name = "3-packet frames, 64-bit ids from 1, 5 % duplicates, shuffled within 16, DS drained",
     .subnet = "10.19.22.0/24",
     .camera = {"--restart-ids-at-start", "--extended-ids-only", "--duplicate", "0.05", "--reorder",
                "16", "--frame-rate", "100"},
     .consumer = Consumer::kDsDrained,
     .width = 16,
     .height = 8},
    {.name = "3 % loss, lost resends, ids from 1, 64-bit ids, held back 20 ms, restarts at once",
     .subnet = "10.19.23.0/24",
     .camera = {"--loss", "0.03", "--loss-resends", "--seed", "11", "--restart-ids-at-start",
                "--extended-ids-only", "--stream-delay", "20"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "single-frame acquisitions, ids from 1, held back 50 ms, DSStopAcquisition first",
     .subnet = "10.19.24.0/24",
     .camera = With(kHeldBack, {"--restart-ids-at-start"}),
     .consumer = Consumer::kDsStopFirst,
     .frames = 1,
     .selfEnding = true},
    // Frames 30 ms on the wire of every 100: a restart often comes while one is on the wire,
    // its first packets before the start, its rest (and the resends a stop left it asking for)
    // after it. Such a frame is the acquisition before's.
    {.name = "frames 30 ms on the wire held back 50 ms, acknowledged 30 ms late, camera restarts "
             "at once",
     .subnet = "10.23.3.0/24",
     .camera = {"--link-mbps", "20", "--frame-rate", "20", "--stream-delay", "50", "--ack-delay",
                "30"},
     .consumer = Consumer::kCameraAtOnce,
     .width = 160,
     .height = 120},
    {.name = "monitor, ids from 1, stream held back 50 ms",
     .subnet = "10.19.25.0/24",
     .camera = With(kHeldBack, {"--restart-ids-at-start"}),
     .consumer = Consumer::kMonitor,
     .told = false},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Table, HostRestart, ::testing::ValuesIn(kRows), RowName);
INSTANTIATE_TEST_SUITE_P(Attack, HostRestart, ::testing::ValuesIn(kAttackRows), RowName);

}  // namespace
