// Restarts of a vireo camera's acquisition, end to end, as a hostile camera, a bad network and an
// unusual consumer make them: commands carried in stacks, a clock reset after the start or
// together with it, a camera restarted at once while its stream is held back, the leader of an
// acquisition's first frame lost, a clock stepped forward at the start. Each row checks each
// acquisition as the restart table does (HostRestartTest.cpp): every frame the camera sent whole
// is delivered once, in order, none of an earlier acquisition where the stream can tell one, and
// none dropped by the judge; a frame the stream gave up for want of packets or buffers is
// reported by its counters and is no fault of a rule.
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

namespace restart_attack {

using namespace restarttest;

enum class Consumer {
    kDs,           // AcquisitionStop, DSStop, flush, queue again, DSStart, AcquisitionStart
    kDsDrained,    // the same without the flush: what the output queue holds is taken first
    kDsStopFirst,  // DSStop before AcquisitionStop
    kCamera,       // AcquisitionStop, AcquisitionStart; the stream runs on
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
    // The consumer resets the camera's clock (GevTimestampControlReset) between
    // DSStartAcquisition and AcquisitionStart, as it does to align several cameras' clocks.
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
    std::vector<uint64_t> leaderLost;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class HostRestartAttack : public HostFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
    void TearDown() override {
        if (!m_log.empty()) ::unlink(m_log.c_str());
        HostFixture::TearDown();
    }
    void StartLoggingCamera(const Row& r) {
        char path[] = "/tmp/host_restart_attack_framelog_XXXXXX";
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
            StartCameraWith(0, args);
        else
            StartCamera(0, args);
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
};

TEST_P(HostRestartAttack, EachAcquisitionWholeOnceInOrderAndNothingOld) {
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
            } else if (r.stopAndStartOneStack) {
                // Both commands go below; the stream runs on.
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
        if (r.stopAndStartOneStack && run > 1)
            stack({{kAcquisitionStop, 1}, {kAcquisitionStart, 1}});
        else if (r.reset == Reset::kStackedWithStart)
            stack({{0x0944, kResetValue}, {kAcquisitionStart, 1}});
        else
            camera(kAcquisitionStart);
        ASSERT_FALSE(HasFatalFailure());
        if (r.reset == Reset::kAfterStart) writeReset(kResetValue);
        ASSERT_FALSE(HasFatalFailure());
        // Until as many frames of this acquisition came as it is to have, or none for a while.
        size_t ofThisRun = 0;
        Frame f;
        while (ofThisRun < static_cast<size_t>(r.frames) &&
               Next(f, std::chrono::milliseconds(kIdle).count())) {
            runs[run].emplace_back(f.frameId, f.timestamp);
            Requeue(f);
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

    // A frame the stream put into its output queue before the consumer carried the start it was
    // taken after is the acquisition before's: one in conversion while the consumer took what
    // the queue held comes a moment later. (A monitor carries nothing.)
    if (!monitor) {
        const std::vector<std::pair<Key, uint32_t>> queued = drops.Delivered();
        std::vector<bool> matched(queued.size());
        std::vector<std::vector<Key>> byStart(runs.size());
        for (int run = 1; run <= r.acquisitions; ++run)
            for (const Key& d : runs[run]) {
                int to = run;
                for (size_t i = 0; i < queued.size(); ++i)
                    if (!matched[i] && queued[i].first == d) {
                        matched[i] = true;
                        if (queued[i].second >= 1 && static_cast<int>(queued[i].second) < run)
                            to = static_cast<int>(queued[i].second);
                        break;
                    }
                byStart[to].push_back(d);
            }
        runs = std::move(byStart);
    }

    // Each acquisition against what the camera began in it. A delivered frame is taken for the
    // next one the camera began in this acquisition, unless that would pass frames it sent
    // whole and the frame is one of an earlier acquisition (or was delivered already): a
    // camera that repeats its ids and timestamps makes the two look alike.
    const std::vector<Begun> log = ReadFrameLog(m_log);
    const std::vector<std::pair<int, Key>> dropped = drops.Dropped();
    int old = 0, twice = 0, unknown = 0, missing = 0, ruleDropped = 0, leaderLostMissing = 0;
    std::ostringstream figures, faults, detail;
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
        // What came and what the camera began, for a row that fails.
        detail << " acquisition " << run << " delivered:";
        for (const Key& d : runs[run])
            detail << " " << d.first << "@" << d.second;
        detail << "; begun:";
        for (size_t k : ofRun)
            detail << " " << log[k].block << "@" << log[k].timestamp
                   << (log[k].sent ? "" : "(cut)");
        detail << "\n";
        for (size_t k : ofRun) {
            const Begun& b = log[k];
            if (b.sent && !matched.count({b.block, b.timestamp}) &&
                std::find(r.leaderLost.begin(), r.leaderLost.end(), b.block) !=
                    r.leaderLost.end()) {
                ++leaderLostMissing;
                faults << " acquisition " << run << ": block " << b.block
                       << " (its leader resent) never came;";
            }
        }
        figures << " " << run << ":" << delivered << "/" << sent;
        if (oldHere) figures << "+" << oldHere << "old";
        if (oldUntold) figures << "(" << oldUntold << " untold)";
    }
    std::cout << "[ figures  ] " << r.name << " (acquisition:delivered/sent whole)" << figures.str()
              << "; judge dropped " << dropped.size() << ", stream reported " << reportedLost
              << " lost\n";
    const auto showDetail = [&] {
        if (::testing::Test::HasFailure()) std::cout << detail.str();
    };
    EXPECT_EQ(ruleDropped, 0) << faults.str();
    // A frame whose leader's resend never completed it is the machine's when the host dropped
    // datagrams unread, or when the camera itself stalled (frames it began further apart than
    // the stream's frame retention, 200 ms, at its 30 frames/s): its answer then came too late.
    const uint64_t droppedUnread = rgtest::UdpReceiveBufferErrors() - droppedUnreadBefore;
    uint64_t longestGapNs = 0;
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].acquisition == log[i - 1].acquisition && log[i].timestamp > log[i - 1].timestamp)
            longestGapNs = std::max(longestGapNs, log[i].timestamp - log[i - 1].timestamp);
    const bool starved = droppedUnread > 0 || longestGapNs > 200'000'000;
    if (leaderLostMissing > 0 && starved)
        std::cout << "[ starved  ] " << r.name << ": " << droppedUnread
                  << " datagrams dropped unread, the camera's longest gap between frames "
                  << longestGapNs / 1'000'000 << " ms;" << faults.str() << "\n";
    else
        EXPECT_EQ(leaderLostMissing, 0) << faults.str();
    EXPECT_EQ(twice, 0) << faults.str();
    EXPECT_EQ(unknown, 0) << faults.str();
    if (r.told) {
        EXPECT_EQ(old, 0) << faults.str();
    }
    // Frames given up for want of packets or buffers are the stream's to report.
    EXPECT_LE(missing - ruleDropped, static_cast<int>(reportedLost))
        << "frames lost unreported;" << faults.str();
    showDetail();
}

const std::vector<std::string> kHeldBack = {"--stream-delay", "50"};
std::vector<std::string> With(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

const Row kRows[] = {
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
    {.name = "monitor, ids from 1, stream held back 50 ms",
     .subnet = "10.19.25.0/24",
     .camera = With(kHeldBack, {"--restart-ids-at-start"}),
     .consumer = Consumer::kMonitor,
     .told = false},
};

INSTANTIATE_TEST_SUITE_P(Table, HostRestartAttack, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace restart_attack
