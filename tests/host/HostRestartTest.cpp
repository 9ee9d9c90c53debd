// Restarts of a vireo camera's acquisition, end to end, in tables: each row is a camera (its ids
// and clock across a start and within an acquisition, what it says of its clock, its stream's
// timing), a network (loss, shuffled and duplicated packets) and a consumer (how it restarts).
// The second table is a hostile camera, a bad network and an unusual consumer: commands carried
// in stacks or written from another thread while the grab loop waits, a start while running, a
// stop written as a value of the start register, a clock reset after the start or together
// with it, a camera restarted at once while its stream is held back, the leader of an
// acquisition's first frame lost. camsim's frame log names the acquisition that began each frame
// and when its packets went on the wire; the test notes when it wrote each start. Every row
// checks the whole run (see RestartLog.h): every frame due is delivered once, in the camera's
// order, bit-exact; a frame of an acquisition before a start that followed a stop is delivered
// after that start only where it went out after the start began; the judge drops nothing else;
// every loss is counted by the stream, and as an underrun only where the consumer had no buffer
// queued; after a start the stream asks for no resend of a frame it cannot deliver. A frame the
// consumer never got fails a row only when the product chose so: one given up for want of
// packets or buffers (a starved machine, a lossy network) is reported by the stream's counters.
#include "RestartLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace hosttest;

namespace {

using namespace restarttest;

enum class Consumer {
    kDs,            // AcquisitionStop, DSStop, flush, queue again, DSStart, AcquisitionStart
    kDsDrained,     // the same without the flush: what the output queue holds is taken first
    kDsStopFirst,   // DSStop before AcquisitionStop
    kCamera,        // AcquisitionStop, AcquisitionStart; the stream runs on
    kStartOnly,     // AcquisitionStart alone (the camera ends each acquisition by itself)
    kMonitor,       // read-only, beside another host that restarts the camera
    kCameraAtOnce,  // AcquisitionStop, AcquisitionStart at once; the stream runs on, nothing
                    // drained
    // AcquisitionStop and AcquisitionStart written from a thread of their own while the grab
    // loop waits for frames, with its buffers queued
    kCameraFromThread,
    kStartWhileRunning  // AcquisitionStart written again while the camera runs, no stop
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
    // The consumer stops the camera by writing 2 to AcquisitionStart, as the camera's
    // description says (--stop-as-start-value).
    bool stopAsStartValue = false;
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

bool Has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

class HostRestart : public RestartFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }

    // The scene's bytes the frames must carry: its points once, the intensity by block id.
    void PrepareScene() {
        m_rangeHalf.resize(size_t{m_scene.width} * m_scene.height * 2);
        camsim_fill_range(&m_scene, m_rangeHalf.data());
        m_points = ExpectedPoints(m_rangeHalf.data());
        m_intensity.resize(m_rangeHalf.size());
    }
    bool Exact(const Frame& f) {
        const size_t pixels = size_t{m_scene.width} * m_scene.height;
        if (f.sizeFilled != pixels * 14 || f.numParts != 2) return false;
        camsim_fill_intensity(&m_scene, m_rangeHalf.data(), f.frameId, m_intensity.data());
        return std::memcmp(f.data, m_points.data(), pixels * 12) == 0 &&
               std::memcmp(f.data + pixels * 12, m_intensity.data(), pixels * 2) == 0;
    }
    // Takes one frame: checks its bytes, notes what the stream says then, queues it again.
    bool Take(uint64_t timeoutMs, Key& key) {
        Frame f;
        const int64_t since = MonotonicNs();
        if (!Next(f, timeoutMs)) {
            // A wait of a second or more that ended with no frame: what was sent whole well
            // before it ended was due.
            if (timeoutMs >= 1000) m_idle.push_back({since, MonotonicNs()});
            return false;
        }
        Taken t;
        t.key = key = {f.frameId, f.timestamp};
        t.underruns = Underruns();
        t.awaiting = Awaiting();
        t.complete = !f.incomplete;
        t.exact = t.complete && Exact(f);
        t.afterAway = std::exchange(m_away, false);
        m_taken.push_back(t);
        Requeue(f);
        return true;
    }
    // The frame is one camsim began in acquisition `run`.
    bool OfAcquisition(const Key& key, int run) {
        for (const Begun& b : ReadFrameLog(m_log))
            if (b.acquisition == static_cast<uint64_t>(run) && Key{b.block, b.timestamp} == key)
                return true;
        return false;
    }

    std::vector<uint8_t> m_rangeHalf, m_intensity;
    std::vector<uint32_t> m_points;
    std::vector<Taken> m_taken;
    std::vector<std::pair<int64_t, int64_t>> m_idle;
    bool m_away = true;  // the consumer did something else since it last took a frame
};

TEST_P(HostRestart, EachAcquisitionWholeOnceInOrderAndNothingOld) {
    // Generous: a loaded machine may take seconds for a frame.
    constexpr auto kIdle = std::chrono::seconds(5);
    constexpr uint64_t kIdleMs = 5000;
    constexpr uint16_t kMonitoredPort = 45000;
    const Row& r = GetParam();
    StreamLog stream;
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
    PrepareScene();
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
    // A command as the row's consumer writes it: the stop, where the camera says so, as a value
    // of the start register.
    const auto camera = [&](uint64_t command) {
        uint64_t address = command;
        uint32_t value = 1;
        if (command == kAcquisitionStop && r.stopAsStartValue) {
            address = kAcquisitionStart;
            value = 2;
        }
        if (r.stacked)
            stack({{address, value}});
        else if (monitor)
            ASSERT_TRUE(controller->Write(static_cast<uint32_t>(address), value));
        else
            ASSERT_EQ(WriteCameraLe(address, value), GC_ERR_SUCCESS);
    };

    // Delivered block ids and timestamps, by the acquisition the consumer was in; its starts.
    std::vector<std::vector<Key>> runs(r.acquisitions + 1);
    std::vector<StartCall> starts;
    std::mutex startsLock;
    const bool atOnce = r.consumer == Consumer::kCameraAtOnce;
    const bool dsRestarts = r.consumer == Consumer::kDs || r.consumer == Consumer::kDsDrained ||
                            r.consumer == Consumer::kDsStopFirst;
    // Whether the stream can know the stop before each start after the first: written through
    // the producer's port, as the camera's description writes it.
    const bool stopKnown = !monitor && r.consumer != Consumer::kStartOnly &&
                           r.consumer != Consumer::kStartWhileRunning;
    std::set<Key> sentAgain;
    const bool sentAgainLooksNew = !Has(r.camera, "--extended-ids-only");
    const auto resendWhole = [&](const Key& key) {
        m_camera->Command("resend " + std::to_string(key.first));
        if (sentAgainLooksNew) sentAgain.insert(key);
    };
    const uint64_t droppedUnreadBefore = rgtest::UdpReceiveBufferErrors();
    StartStream();
    ASSERT_FALSE(HasFatalFailure());

    if (r.consumer == Consumer::kCameraFromThread) {
        // The grab loop waits for frames all along; another thread restarts the camera once
        // the loop took the frames of an acquisition.
        std::atomic<int> run{1};
        std::atomic<size_t> ofRun{0};
        std::atomic<bool> done{false}, failed{false};
        std::thread control([&] {
            const auto write = [&](uint64_t command) {
                if (WriteCameraLe(command, 1) != GC_ERR_SUCCESS) failed = true;
            };
            const auto begin = MonotonicNs();
            write(kAcquisitionStart);
            {
                std::lock_guard<std::mutex> g(startsLock);
                starts.push_back({begin, MonotonicNs(), false});
            }
            for (int k = 2; k <= r.acquisitions && !failed; ++k) {
                if (!WaitFor([&] { return ofRun >= static_cast<size_t>(r.frames) || done; }) ||
                    done)
                    break;
                write(kAcquisitionStop);
                const auto at = MonotonicNs();
                write(kAcquisitionStart);
                std::lock_guard<std::mutex> g(startsLock);
                starts.push_back({at, MonotonicNs(), true});
                ofRun = 0;
                run = k;
            }
            done = true;
        });
        Key key;
        while (!(done && ofRun >= static_cast<size_t>(r.frames))) {
            if (!Take(kIdleMs, key)) break;
            const int now = run;
            runs[now].push_back(key);
            if (OfAcquisition(key, now)) ++ofRun;
        }
        done = true;
        control.join();
        EXPECT_FALSE(failed) << "a command failed";
    } else {
        for (int run = 1; run <= r.acquisitions; ++run) {
            int64_t streamStopped = 0, streamFrom = 0;
            if (run > 1) {
                m_away = true;
                if (r.consumer == Consumer::kDsStopFirst) {
                    StopStream();
                    streamStopped = MonotonicNs();
                    camera(kAcquisitionStop);
                } else if (r.stopAndStartOneStack || r.consumer == Consumer::kStartOnly ||
                           r.consumer == Consumer::kStartWhileRunning) {
                    // The stop goes with the start below, the camera ended by itself, or the
                    // consumer writes no stop.
                } else {
                    camera(kAcquisitionStop);
                    if (dsRestarts) {
                        StopStream();
                        streamStopped = MonotonicNs();
                    }
                }
                ASSERT_FALSE(HasFatalFailure());
                Key key;
                if (atOnce) {
                    // The stream runs on and the camera starts again at once: what the stream
                    // delivered before the start is the acquisition before's, what comes after
                    // it this one's.
                    while (Take(0, key))
                        runs[run - 1].push_back(key);
                } else if (!dsRestarts && r.consumer != Consumer::kStartWhileRunning) {
                    // The stream runs on: what it delivered before the start is the acquisition
                    // before's, taken until each frame the camera sent whole in it came.
                    const int64_t since = MonotonicNs();
                    const auto until = std::chrono::steady_clock::now() + kIdle;
                    while (!AllSentDelivered(run - 1, runs[run - 1]) &&
                           Take(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count(),
                                key))
                        runs[run - 1].push_back(key);
                    if (!AllSentDelivered(run - 1, runs[run - 1]))
                        m_idle.push_back({since, MonotonicNs()});
                } else if (r.consumer == Consumer::kDsDrained) {
                    // What the stream delivered before its stop is the acquisition before's.
                    while (Take(0, key))
                        runs[run - 1].push_back(key);
                } else if (dsRestarts) {
                    ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
                    for (BUFFER_HANDLE h : buffers)
                        ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
                }
                m_away = true;
                if (dsRestarts) {
                    StartStream();
                    streamFrom = MonotonicNs();
                }
                ASSERT_FALSE(HasFatalFailure());
            }
            const auto writeReset = [&](uint32_t value) {
                size_t size = sizeof value;
                ASSERT_EQ(GCWritePort(m_port, 0x0944, &value, &size), GC_ERR_SUCCESS);
            };
            if (r.reset == Reset::kBeforeStart) writeReset(kResetValue);
            if (r.reset == Reset::kLatchAndReset) writeReset(htonl(3));
            const int64_t begin = MonotonicNs();
            if (r.stopAndStartOneStack && run > 1)
                stack({{kAcquisitionStop, 1}, {kAcquisitionStart, 1}});
            else if (r.reset == Reset::kStackedWithStart)
                stack({{0x0944, kResetValue}, {kAcquisitionStart, 1}});
            else
                camera(kAcquisitionStart);
            starts.push_back(
                {begin, MonotonicNs(), run > 1 && stopKnown, streamStopped, streamFrom});
            ASSERT_FALSE(HasFatalFailure());
            if (r.reset == Reset::kAfterStart) writeReset(kResetValue);
            ASSERT_FALSE(HasFatalFailure());
            if (r.foreignResends && run > 1 && !runs[run - 1].empty())
                resendWhole(runs[run - 1].back());
            // Until as many frames of this acquisition came as it is to have, or none for a
            // while.
            size_t ofThisRun = 0;
            Key key;
            while (ofThisRun < static_cast<size_t>(r.frames) && Take(kIdleMs, key)) {
                runs[run].push_back(key);
                if (r.foreignResends && runs[run].size() % 3 == 0 && runs[run].size() >= 2)
                    resendWhole(runs[run][runs[run].size() - 2]);
                if (OfAcquisition(key, run)) ++ofThisRun;
            }
        }
    }
    m_away = true;
    camera(kAcquisitionStop);
    // The camera's frame log holds a frame once all its packets went out, which may be after
    // the stream delivered it: wait for every frame delivered.
    const std::vector<StreamLog::Event> queued = stream.Queued();
    WaitFor([&] {
        const std::vector<Begun> log = ReadFrameLog(m_log);
        std::set<Key> logged;
        for (const Begun& b : log)
            logged.insert({b.block, b.timestamp});
        for (const StreamLog::Event& q : queued)
            if (!logged.count(q.key)) return false;
        return true;
    });
    StopStream();
    const uint64_t reportedLost = ReportedLost();

    const std::vector<Begun> log = ReadFrameLog(m_log);
    const std::vector<StreamLog::Event> dropped = stream.Dropped();
    Expect e;
    e.selfEnding = r.selfEnding;
    e.leaderLost = r.leaderLost;
    e.sentAgain = sentAgain;
    e.duplicates = Has(r.camera, "--duplicate");
    e.cutDue = r.consumer == Consumer::kStartWhileRunning;
    e.idle = m_idle;
    const Verdict v =
        Judge(log, starts, stream.Queued(), dropped, m_taken, ReadResendLog(m_resendLog), e);
    std::cout << "[ figures  ] " << r.name << " (acquisition:delivered/sent whole)" << v.figures
              << ", stream reported " << reportedLost << " lost\n";
    // A frame whose leader's resend never completed it is the machine's when the host dropped
    // datagrams unread, or when the camera itself stalled (frames it began further apart than
    // the stream's frame retention, 200 ms): its answer then came too late.
    const uint64_t droppedUnread = rgtest::UdpReceiveBufferErrors() - droppedUnreadBefore;
    int64_t longestGapNs = 0;
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].acquisition == log[i - 1].acquisition && log[i].firstFrom != 0 &&
            log[i - 1].firstFrom != 0)
            longestGapNs = std::max(longestGapNs, log[i].firstFrom - log[i - 1].firstFrom);
    const bool starved = droppedUnread > 0 || longestGapNs > 200'000'000;
    if (starved)
        std::cout << "[ starved  ] " << r.name << ": " << droppedUnread
                  << " datagrams dropped unread, the camera's longest gap between frames "
                  << longestGapNs / 1'000'000 << " ms\n";
    // What the product chose: every one fails the row.
    EXPECT_EQ(v.dueDropped, 0) << v.faults;
    // Unless the host's kernel dropped datagrams: then the stream may have seen a frame's first
    // packet only after the start, and asked for the rest.
    if (droppedUnread == 0) {
        EXPECT_EQ(v.oldAfterStart, 0) << v.faults;
    }
    // A camera held back by a starved machine past the frame retention sends the rest of a frame
    // the stream gave up: it may be asked for again, or come again as a frame of its own. Shown,
    // not failed, on such a run.
    const auto starvedToo = [&](int count, const char* what) {
        if (starved && count != 0)
            std::cout << "[ starved  ] " << r.name << ": " << count << " " << what << "\n";
        return starved;
    };
    if (!starvedToo(v.askedUndeliverable, "requests for blocks it would not deliver")) {
        EXPECT_EQ(v.askedUndeliverable, 0) << v.faults;
    }
    if (!starvedToo(v.twice, "frames delivered twice")) {
        EXPECT_EQ(v.twice, 0) << v.faults;
    }
    EXPECT_EQ(v.outOfOrder, 0) << v.faults;
    EXPECT_EQ(v.unknown, 0) << v.faults;
    EXPECT_EQ(v.notExact, 0) << v.faults;
    EXPECT_EQ(v.underrunsWithBuffers, 0) << v.faults;
    if (!starved) {
        EXPECT_EQ(v.leaderLostMissing, 0) << v.faults;
    }
    // Frames given up for want of packets or buffers are the stream's to report, each once: no
    // more than the frames the camera began that were neither delivered whole nor dropped, and
    // the copies the network sent again, the rest of a frame the camera stalled over or that
    // was on the wire when the consumer stopped the stream (let go, then taken for a frame of
    // its own). One the host's kernel dropped whole the stream never saw.
    if (droppedUnread == 0) {
        EXPECT_LE(v.missing, static_cast<int>(reportedLost))
            << "frames lost unreported;" << v.faults;
    }
    if (!e.duplicates) {
        const int notDelivered = static_cast<int>(log.size() + sentAgain.size()) + v.stalled +
                                 v.cutByStreamStop - v.deliveredWhole - v.droppedFrames;
        EXPECT_LE(static_cast<int>(reportedLost), notDelivered)
            << "more losses reported than frames lost";
    }
    if (HasFailure()) std::cout << v.detail;
}

const std::vector<std::string> kHeldBack = {"--stream-delay", "50"};
const std::vector<std::string> kRepeating = {"--restart-ids-at-start", "--clock-reset-at-start",
                                             "--fixed-frame-timing"};
std::vector<std::string> With(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

const Row kRows[] = {
    // Ids and clock running on; a stream held back, so frames of the acquisition before come
    // after the start, however the camera stamps them.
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
     .consumer = Consumer::kDs},
    {"stream held back 50 ms, 3 % loss, lost resends, DS restarts",
     "10.16.65.0/24",
     {"--stream-delay", "50", "--loss", "0.03", "--loss-resends", "--seed", "5"},
     Consumer::kDs},
    {.name = "stream held back 50 ms, 1 ms clock tick, DSStopAcquisition first",
     .subnet = "10.16.66.0/24",
     .camera = {"--stream-delay", "50", "--clock-tick-ms", "1"},
     .consumer = Consumer::kDsStopFirst},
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
     .selfEnding = true},
    {.name = "ids from 1, clock running on, 1 frame, started again without a stop, 64-bit ids",
     .subnet = "10.16.86.0/24",
     .camera = {"--restart-ids-at-start", "--extended-ids-only", "--reorder", "16"},
     .consumer = Consumer::kStartOnly,
     .frames = 1,
     .selfEnding = true},
    {"3 % loss, lost resends, 64-bit ids, camera restarts",
     "10.16.72.0/24",
     {"--loss", "0.03", "--loss-resends", "--seed", "7", "--extended-ids-only"},
     Consumer::kCamera},
    // Another receiver's resends reach the controller too: flagged resent with 64-bit ids,
    // unflagged with 16-bit ones (a copy sent again whole then looks like a new frame under a
    // finished id, and may be delivered again), of blocks it finished with no start since, or
    // of the acquisition before after a start.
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
    // stamps 0, or ticks once a second: nothing the camera stamps decides.
    {.name = "consumer resets the clock, stream held back 50 ms, DS restarts",
     .subnet = "10.16.73.0/24",
     .camera = {"--stream-delay", "50"},
     .consumer = Consumer::kDs,
     .reset = Reset::kBeforeStart},
    {.name = "clock reset at AcquisitionStart, stream held back 50 ms, DS restarts drained",
     .subnet = "10.16.74.0/24",
     .camera = {"--clock-reset-at-start", "--stream-delay", "50"},
     .consumer = Consumer::kDsDrained},
    {.name = "timestamps 0, stream held back 50 ms, DS restarts",
     .subnet = "10.16.75.0/24",
     .camera = {"--zero-timestamps", "--stream-delay", "50"},
     .consumer = Consumer::kDs},
    {.name = "1 s clock tick, stream held back 50 ms, DS restarts",
     .subnet = "10.16.76.0/24",
     .camera = {"--clock-tick-ms", "1000", "--stream-delay", "50"},
     .consumer = Consumer::kDs},
    // A camera that begins every acquisition alike (ids from 1, clock from 0, fixed timing):
    // frame k of each acquisition is the same; each must come once per acquisition.
    {.name = "repeating camera, 1 frame, DS restarts",
     .subnet = "10.16.77.0/24",
     .camera = kRepeating,
     .consumer = Consumer::kDs,
     .frames = 1,
     .selfEnding = true},
    {.name = "repeating camera, 10 frames, camera restarts, 160x120 shuffled within 64",
     .subnet = "10.16.78.0/24",
     .camera = With(kRepeating, {"--reorder", "64"}),
     .consumer = Consumer::kCamera,
     .selfEnding = true,
     .width = 160,
     .height = 120},
    {.name = "repeating camera, 1 frame, camera restarts, 1 ms tick, 64-bit ids",
     .subnet = "10.16.79.0/24",
     .camera = With(kRepeating, {"--clock-tick-ms", "1", "--extended-ids-only"}),
     .consumer = Consumer::kCamera,
     .frames = 1,
     .selfEnding = true},
    // A read-only monitor sees none of the controller's commands.
    {.name = "monitor, repeating camera, 10 frames",
     .subnet = "10.16.80.0/24",
     .camera = kRepeating,
     .consumer = Consumer::kMonitor,
     .selfEnding = true},
    {.name = "monitor, ids running on, 64-bit ids, 3 % loss",
     .subnet = "10.16.81.0/24",
     .camera = {"--extended-ids-only", "--loss", "0.03", "--seed", "3"},
     .consumer = Consumer::kMonitor},
    {.name = "monitor, timestamps 0, 1 frame, shuffled within 16",
     .subnet = "10.16.82.0/24",
     .camera = {"--restart-ids-at-start", "--zero-timestamps", "--reorder", "16"},
     .consumer = Consumer::kMonitor,
     .frames = 1,
     .selfEnding = true},
    // Cameras whose clock and leaders say other than a clock read at the start and the stop
    // would: nothing they stamp makes a frame old.
    {.name = "clock steps back 1 s at frame 10 of each acquisition, DS restarts",
     .subnet = "10.16.87.0/24",
     .camera = {"--clock-start", "100000", "--clock-step-at-frame", "10:-1000"},
     .consumer = Consumer::kDs,
     .frames = 30,
     .acquisitions = 4},
    {.name = "32-bit nanosecond counter, 150-frame acquisitions, DS restarts",
     .subnet = "10.16.88.0/24",
     .camera = {"--clock-bits", "32"},
     .consumer = Consumer::kDs,
     .frames = 150,
     .acquisitions = 3},
    {.name = "leaders counted from the start, latched clock running on, 1 frame, DS restarts",
     .subnet = "10.16.89.0/24",
     .camera = {"--leaders-from-start"},
     .consumer = Consumer::kDs,
     .frames = 1,
     .acquisitions = 20},
    {.name = "leaders counted from the start, latched clock running on, DS restarts",
     .subnet = "10.16.90.0/24",
     .camera = {"--leaders-from-start"},
     .consumer = Consumer::kDs},
    {.name = "latch 10 s ahead of the leaders' clock, DS restarts",
     .subnet = "10.16.91.0/24",
     .camera = {"--latch-offset", "10000"},
     .consumer = Consumer::kDs},
    {.name = "leaders in microseconds, latch in nanoseconds, DS restarts",
     .subnet = "10.16.92.0/24",
     .camera = {"--leaders-in-us"},
     .consumer = Consumer::kDs},
    {.name = "latch 50 ms ahead, stream held back 50 ms, camera restarts",
     .subnet = "10.16.93.0/24",
     .camera = {"--latch-offset", "50", "--stream-delay", "50"},
     .consumer = Consumer::kCamera},
    {.name = "tick register says 1 MHz for a nanosecond clock reset at AcquisitionStart",
     .subnet = "10.16.94.0/24",
     .camera = {"--tick-frequency", "1000000", "--clock-reset-at-start"},
     .consumer = Consumer::kDs,
     .frames = 5,
     .acquisitions = 20},
    {.name = "leaders in 100 ms ticks, latch exact, DS restarts",
     .subnet = "10.16.95.0/24",
     .camera = {"--leader-tick-ms", "100"},
     .consumer = Consumer::kDs},
    {.name = "leaders in 1 s ticks, latch exact, DS restarts",
     .subnet = "10.16.96.0/24",
     .camera = {"--leader-tick-ms", "1000"},
     .consumer = Consumer::kDs},
    // Ids that start again by themselves, with no start: a block under a finished id that
    // comes whole, unasked, is a new frame.
    {.name = "ids start again at 1 every 8 frames, DS restarts",
     .subnet = "10.16.100.0/24",
     .camera = {"--restart-ids-every", "8"},
     .consumer = Consumer::kDs,
     .frames = 20,
     .acquisitions = 4},
    {.name = "ids start again at 1 every 16 frames, camera restarts",
     .subnet = "10.16.101.0/24",
     .camera = {"--restart-ids-every", "16"},
     .consumer = Consumer::kCamera,
     .frames = 40,
     .acquisitions = 3},
    {.name = "ids start again at 1 every 32 frames, 64-bit ids, shuffled within 64, DS restarts",
     .subnet = "10.16.102.0/24",
     .camera = {"--restart-ids-every", "32", "--extended-ids-only", "--reorder", "64"},
     .consumer = Consumer::kDs,
     .frames = 70,
     .acquisitions = 3},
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
    // Frames 30 ms on the wire of every 50: a restart often comes while one is on the wire, its
    // first packets before the start, its rest (and the resends a stop left it asking for)
    // after it. Such a frame is the acquisition before's.
    {.name = "frames 30 ms on the wire held back 50 ms, acknowledged 30 ms late, camera restarts "
             "at once",
     .subnet = "10.23.3.0/24",
     .camera = {"--link-mbps", "20", "--frame-rate", "20", "--stream-delay", "50", "--ack-delay",
                "30"},
     .consumer = Consumer::kCameraAtOnce,
     .width = 160,
     .height = 120},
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
     .reset = Reset::kAfterStart},
    {.name = "consumer resets the clock right after AcquisitionStart, camera restarts",
     .subnet = "10.19.9.0/24",
     .camera = {},
     .consumer = Consumer::kCamera,
     .reset = Reset::kAfterStart},
    {.name = "consumer resets the clock in one stack with AcquisitionStart, DS restarts",
     .subnet = "10.19.10.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .reset = Reset::kStackedWithStart},
    {.name = "consumer latches and resets the clock in one write, DS restarts",
     .subnet = "10.19.11.0/24",
     .camera = kHeldBack,
     .consumer = Consumer::kDs,
     .reset = Reset::kLatchAndReset},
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
     .consumer = Consumer::kCameraAtOnce},
    // The clock steps back at the start, the camera acknowledges late: the first frame's
    // timestamp lies below the last one of the acquisition before.
    {.name = "clock 45 ms back at the start, acknowledges 30 ms late, camera restarts at once",
     .subnet = "10.19.30.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-45", "--clock-start", "100000"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "clock 75 ms back at the start, acknowledges 30 ms late, camera restarts at once",
     .subnet = "10.19.31.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-75", "--clock-start", "100000"},
     .consumer = Consumer::kCameraAtOnce},
    {.name = "clock 75 ms back at the start, acknowledges 30 ms late, DS restarts",
     .subnet = "10.19.32.0/24",
     .camera = {"--ack-delay", "30", "--clock-step-at-start", "-75", "--clock-start", "100000"},
     .consumer = Consumer::kDs},
    {.name = "1 s clock tick, camera restarts at once, stream held back 50 ms",
     .subnet = "10.19.15.0/24",
     .camera = With(kHeldBack, {"--clock-tick-ms", "1000"}),
     .consumer = Consumer::kCameraAtOnce},
    {.name = "100 ms clock tick, ids from 1, 64-bit ids, held back 100 ms, camera restarts at once",
     .subnet = "10.19.16.0/24",
     .camera = {"--clock-tick-ms", "100", "--restart-ids-at-start", "--extended-ids-only",
                "--stream-delay", "100"},
     .consumer = Consumer::kCameraAtOnce},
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
     .consumer = Consumer::kMonitor},
    // The start's first acknowledge lost (its repeat acknowledged a second later), the stop and
    // the start written from another thread while the grab loop waits with its buffers queued:
    // nothing on the grab path waits for the command.
    {.name = "AcquisitionStart acknowledged only on its repeat, written from another thread",
     .subnet = "10.19.35.0/24",
     .camera = {"--ack-drop-start"},
     .consumer = Consumer::kCameraFromThread,
     .frames = 100},
    {.name = "AcquisitionStart acknowledged only on its repeat, written from another thread, ids "
             "from 1, shuffled within 64",
     .subnet = "10.19.36.0/24",
     .camera = {"--ack-drop-start", "--restart-ids-at-start", "--reorder", "64"},
     .consumer = Consumer::kCameraFromThread,
     .frames = 100},
    // A start with no stop before it cuts nothing: the frame the camera cut short at it is
    // completed by resends and delivered.
    {.name = "AcquisitionStart written again while the camera runs",
     .subnet = "10.19.37.0/24",
     .camera = {},
     .consumer = Consumer::kStartWhileRunning,
     .frames = 20},
    {.name = "AcquisitionStart written again while the camera runs, ids from 1, held back 50 ms",
     .subnet = "10.19.38.0/24",
     .camera = With(kHeldBack, {"--restart-ids-at-start"}),
     .consumer = Consumer::kStartWhileRunning,
     .frames = 20},
    // The camera's description writes AcquisitionStop as value 2 of the AcquisitionStart
    // register: a stop, not a start.
    {.name = "stop as value 2 of the start register, camera restarts",
     .subnet = "10.19.39.0/24",
     .camera = {"--stop-as-start-value"},
     .consumer = Consumer::kCamera,
     .stopAsStartValue = true},
    {.name = "stop as value 2 of the start register, ids from 1, held back 50 ms, restarts at once",
     .subnet = "10.19.40.0/24",
     .camera = With(kHeldBack, {"--stop-as-start-value", "--restart-ids-at-start"}),
     .consumer = Consumer::kCameraAtOnce,
     .stopAsStartValue = true},
    // Late frames and late answers of the acquisition before after every start: the stream asks
    // for nothing it will not deliver.
    {.name = "stream held back 50 ms, 3 % loss, 16-bit ids, 12 restarts, camera restarts",
     .subnet = "10.19.41.0/24",
     .camera = With(kHeldBack, {"--loss", "0.03", "--seed", "13"}),
     .consumer = Consumer::kCamera,
     .acquisitions = 13},
    {.name = "stream held back 50 ms, 3 % loss, 16-bit ids, 12 restarts, camera restarts at once",
     .subnet = "10.19.42.0/24",
     .camera = With(kHeldBack, {"--loss", "0.03", "--seed", "17"}),
     .consumer = Consumer::kCameraAtOnce,
     .acquisitions = 13},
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
