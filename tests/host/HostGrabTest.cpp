// vireo cameras through the exported functions, with the host layer as the library installs
// it: only vireo cameras are listed; frames become two-part buffers (points bit-exact against
// the scalar definition applied to the camera's scene, intensity byte for byte) at several image
// sizes; incomplete frames are not delivered; a consumer behind gets fresh frames; a consumer
// buffer too small comes back with an error and the stream goes on; four streams at once each
// get every frame; frames are converted just below the receive thread's real-time priority;
// start/stop cycles; flush, revocation and close while a frame is being converted; a flush
// that discards the output drops the frames finished before it, also those waiting behind
// one that can never be complete; the camera pulled while a stream grabs. Restarts are in
// HostRestartTest.cpp.
#include "HostFixture.h"

#include "gev/StreamRegistersGEV.h"
#include "host/CStreamVireoHost.h"
#include "transport/vedevov/vedevov.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace hosttest;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kStartStopCycles = 50;
#else
constexpr int kStartStopCycles = 200;
#endif

class HostGrab : public HostFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
};

TEST_F(HostGrab, OnlyVireoCamerasAreListed) {
    StartRig("10.16.1.0/24", 4);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--model", "vireo-3d-640", "--serial", "V1"});
    StartCamera(1, {"--model", "Vireo-3d", "--serial", "V2"});
    StartCamera(2, {"--model", "cam-vireo", "--serial", "V3"});
    StartCamera(3, {"--model", "vireo", "--serial", "V4"});
    std::vector<std::string> ids;
    for (int i = 0; i < 40 && ids.size() < 2; ++i) {
        ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
        ids = DeviceIds();
    }
    // Two more rounds: a camera answering late must not slip in.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
    ids = DeviceIds();
    const std::set<std::string> listed(ids.begin(), ids.end());
    EXPECT_EQ(listed, (std::set<std::string>{"Norvex vireo-3d-640 (V1)", "Norvex vireo (V4)"}));
}

// Frames of three image sizes: payload size, part sizes and contents follow the camera.
TEST_F(HostGrab, FramesBecomePointsAndIntensity) {
    struct Case {
        const char* subnet;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"10.16.2.0/24", 640, 480},
        {"10.16.3.0/24", 320, 240},
        {"10.16.4.0/24", 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        StartRig(c.subnet, 1);
        ASSERT_FALSE(HasFatalFailure());
        StartCamera(0, {"--width", std::to_string(c.width), "--height", std::to_string(c.height)});
        OpenStream(c.width, c.height);
        ASSERT_FALSE(HasFatalFailure());
        const size_t payload = PayloadSize();
        EXPECT_EQ(payload, size_t{c.width} * c.height * 14);
        // The host device sets one-second GVCP time-outs (LinkCommandTimeout, milliseconds).
        uint32_t timeout = 0;
        size_t four = sizeof timeout;
        EXPECT_EQ(GCReadPort(m_dev, 0x0A00, &timeout, &four), GC_ERR_SUCCESS);
        EXPECT_EQ(timeout, 1000u);
        for (int i = 0; i < 4; ++i)
            AnnounceAndQueue(payload);
        Start();
        uint64_t lastId = 0, lastTimestamp = 0;
        for (int n = 0; n < 5; ++n) {
            Frame f;
            ASSERT_TRUE(Next(f)) << "frame " << n;
            ExpectSceneFrame(f);  // the intensity carries the block id: the frame id is its
            EXPECT_GT(f.frameId, lastId);
            EXPECT_GT(f.timestamp, lastTimestamp);  // the camera's clock
            lastId = f.frameId;
            lastTimestamp = f.timestamp;
            Requeue(f);
        }
        EXPECT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        TearDown();
    }
}

// The camera's image size changed after the buffers were queued (the grabber prepared for the
// old size): the start reads it again, prepares for the new size and delivers its frames.
TEST_F(HostGrab, ImageSizeChangedBeforeTheStart) {
    StartRig("10.16.12.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream(320, 240);
    ASSERT_FALSE(HasFatalFailure());
    const size_t before = PayloadSize();
    EXPECT_EQ(before, size_t{640} * 480 * 14);
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue(before);
    ASSERT_EQ(WriteCameraLe(0x01100000, 320), GC_ERR_SUCCESS);  // SensorWidth
    ASSERT_EQ(WriteCameraLe(0x01100004, 240), GC_ERR_SUCCESS);  // SensorHeight
    Start();
    EXPECT_EQ(PayloadSize(), size_t{320} * 240 * 14);
    for (int n = 0; n < 3; ++n) {
        Frame f;
        ASSERT_TRUE(Next(f));
        ExpectSceneFrame(f);
        Requeue(f);
    }
}

// Acquisition started with buffers announced but none queued: no frame arrives until the
// consumer queues one, which then gets a frame (one of those held for it, see below).
TEST_F(HostGrab, BuffersQueuedWhileGrabbingGetTheNextFrames) {
    StartRig("10.16.15.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    BUFFER_HANDLE buffers[2] = {};
    for (BUFFER_HANDLE& h : buffers) {
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, PayloadSize(), nullptr, &h), GC_ERR_SUCCESS);
    }
    Start();
    Frame f;
    EXPECT_FALSE(Next(f, 500));
    for (BUFFER_HANDLE h : buffers)
        ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE h : buffers) {
        ASSERT_TRUE(Next(f));
        EXPECT_EQ(f.handle, h);
        ExpectSceneFrame(f);
    }
}

// A consumer that keeps its buffers while the camera streams is behind: frames that find no
// consumer buffer are dropped, each counted as an underrun (the info, and the lost-frame
// register behind the stream node map), and none waits for it. The buffers it queues again
// get the frames the camera makes from then on, one after the other, not frames made while
// it kept them; every frame skipped before them was counted.
TEST_F(HostGrab, AConsumerBehindGetsTheNextFramesAndSkippedOnesAreCounted) {
    StartRig("10.16.23.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 2; ++i)
        AnnounceAndQueue(PayloadSize());
    Start();
    Frame kept[2];
    for (Frame& f : kept)
        ASSERT_TRUE(Next(f));
    // More frames than the module could hold for the consumer have found no buffer.
    ASSERT_TRUE(
        WaitFor([this] { return Underruns() >= 2 * rg::host::CStreamVireoHost::kHeldFrameLimit; }));
    const uint64_t queuedAt = CameraTime();
    ASSERT_NE(queuedAt, 0u);
    for (const Frame& f : kept)
        Requeue(f);
    Frame after[2];
    for (Frame& f : after) {
        ASSERT_TRUE(Next(f));
        ExpectSceneFrame(f);
    }
    const uint64_t lostRegister = StreamRegister(0xA10);
    const uint64_t underruns = Underruns();
    EXPECT_EQ(after[1].frameId, after[0].frameId + 1);
    // The frame the camera was sending when the buffers came back is the oldest it may get
    // (its timestamp is taken when it starts); a frame that waited for the consumer is older.
    EXPECT_GE(after[0].timestamp + 2 * FrameTimeNs(), queuedAt)
        << "frame " << after[0].frameId << " was made " << (queuedAt - after[0].timestamp) / 1000000
        << " ms before the buffers came back";
    const uint64_t skipped = after[0].frameId - kept[1].frameId - 1;
    EXPECT_LE(skipped, lostRegister) << "frames lost silently";
    EXPECT_LE(lostRegister, underruns);  // read first; frames may be dropped in between
}

// A frame that never completes (a packet lost with its resends) is not delivered; the frames
// around it are. A machine too slow for the camera may also lose a frame for want of a free
// receive buffer: that loss is counted as an underrun, never silent.
TEST_F(HostGrab, IncompleteFramesAreNotDelivered) {
    StartRig("10.16.5.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--drop", "3:2*"});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 4; ++i)
        AnnounceAndQueue(PayloadSize());
    Start();
    std::vector<uint64_t> ids;
    for (int n = 0; n < 4; ++n) {
        Frame f;
        ASSERT_TRUE(Next(f));
        EXPECT_FALSE(f.incomplete);
        ids.push_back(f.frameId);
        Requeue(f);
    }
    uint64_t underruns = 0;
    size_t size = sizeof underruns;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(DSGetInfo(m_ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size), GC_ERR_SUCCESS);
    if (underruns == 0) {
        EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 4, 5}));
    } else {
        ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 3u), 0);
        const uint64_t missing = ids.back() - ids.size() - 1;  // besides frame 3
        EXPECT_LE(missing, underruns);
    }
}

// Frames leave the grabber in order: while one waits for resends (here until its retention of
// 200 ms ends, 5 frames at 25 frames/s), the frames behind it wait in the module's buffers and
// none of them is lost.
TEST_F(HostGrab, FramesBehindOneWaitingForResendsAreKept) {
    StartRig("10.16.19.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCameraWith(0, {"--frame-rate", "25", "--drop", "3:2*"});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 10; ++i)
        AnnounceAndQueue(PayloadSize());
    Start();
    std::vector<uint64_t> ids;
    for (int n = 0; n < 10; ++n) {
        Frame f;
        ASSERT_TRUE(Next(f));
        ids.push_back(f.frameId);
        Requeue(f);
    }
    std::vector<uint64_t> expected = {1, 2};
    for (uint64_t id = 4; expected.size() < 10; ++id)
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
}

// Four cameras grabbed at once in one process, a stream and a consumer thread for each: every
// stream gets its camera's frames, complete and in order, while the others grab. A machine
// busy with other work may leave a stream without a free buffer for a frame now and then; such
// a frame must be counted as an underrun, never lost silently (how often it happens on a
// machine to itself is for the benchmark to say).
TEST_F(HostGrab, FourStreamsAtOnceEachGetEveryFrame) {
    constexpr int kCameras = 4, kFrames = 40;
    StartRig("10.16.21.0/24", kCameras);
    ASSERT_FALSE(HasFatalFailure());
    // Under ThreadSanitizer, converting four full-size streams at once outruns a machine that
    // runs other sanitized tests beside this one, and whole frames find no buffer; a quarter of
    // the pixels keeps four streams grabbing at once, which is what this test looks at.
#if defined(__SANITIZE_THREAD__)
    const std::vector<std::string> size = {"--width", "320", "--height", "240"};
#else
    const std::vector<std::string> size;
#endif
    for (int k = 0; k < kCameras; ++k) {
        std::vector<std::string> args = {"--serial", "F" + std::to_string(k)};
        args.insert(args.end(), size.begin(), size.end());
        StartCamera(k, args);
    }
    const auto ids = DiscoverUntil(kCameras);
    ASSERT_EQ(ids.size(), size_t{kCameras});
    struct Stream {
        DEV_HANDLE dev = nullptr;
        PORT_HANDLE port = nullptr;
        DS_HANDLE ds = nullptr;
        EVENT_HANDLE event = nullptr;
        std::vector<uint64_t> complete;  // ids of the complete frames, in delivery order
        int incomplete = 0;
        // Frames the stream reported lost (underruns, failed), read when the consumer had its
        // frames.
        uint64_t reportedLost = 0;
    };
    std::vector<Stream> streams(kCameras);
    // A stream that has its frames keeps taking them back until every stream has: the load
    // stays what it was, and its grab loop does not trace each frame it finds no buffer for.
    std::atomic<int> finished{0};
    // Each stream's consumer starts as soon as its stream grabs: the next cameras take a while
    // to open, and a stream left without a consumer meanwhile runs out of buffers.
    std::vector<std::thread> consumers;
    struct JoinAll {
        std::vector<std::thread>& threads;
        std::atomic<int>& finished;
        ~JoinAll() {
            finished += kCameras;  // a stream that never got its consumer holds nobody back
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joinAll{consumers, finished};
    for (int k = 0; k < kCameras; ++k) {
        Stream& s = streams[k];
        ASSERT_EQ(IFOpenDevice(m_if, ids[k].c_str(), DEVICE_ACCESS_CONTROL, &s.dev),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(DevGetPort(s.dev, &s.port), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(s.dev, "Stream0", &s.ds), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.event), GC_ERR_SUCCESS);
        m_ds = s.ds;
        const size_t payload = PayloadSize();
        for (int i = 0; i < 16; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(s.ds, payload, nullptr, &h), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(s.ds, h), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        consumers.emplace_back([&s, &finished] {
            // An application that must take every frame runs its consumer above the machine's
            // ordinary work (here: the other tests), below the producer's threads; otherwise a
            // consumer held off for a moment leaves the producer no buffer to fill, which is
            // not what this test looks for.
            sched_param priority{};
            priority.sched_priority = 8;
            (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
            bool ok = true;
            while (ok && s.complete.size() < size_t{kFrames} && s.incomplete < kFrames) {
                EVENT_NEW_BUFFER_DATA data{};
                size_t size = sizeof data;
                if (EventGetData(s.event, &data, &size, 20000) != GC_ERR_SUCCESS) {
                    ok = false;
                    break;
                }
                INFO_DATATYPE type = 0;
                uint64_t id = 0;
                bool8_t incomplete = 1;
                size = sizeof id;
                (void)DSGetBufferInfo(s.ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &id,
                                      &size);
                size = sizeof incomplete;
                (void)DSGetBufferInfo(s.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type,
                                      &incomplete, &size);
                if (incomplete)
                    ++s.incomplete;
                else
                    s.complete.push_back(id);
                ok = DSQueueBuffer(s.ds, data.BufferHandle) == GC_ERR_SUCCESS;
            }
            // Every frame before the last one taken has been counted by now, if it was lost:
            // as an underrun when it found no buffer, as a failed frame when it was given up.
            INFO_DATATYPE type = 0;
            uint64_t underruns = 0, failed = 0;
            size_t size = sizeof underruns;
            (void)DSGetInfo(s.ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size);
            size = sizeof failed;
            (void)GCReadPort(s.ds, rg::gev::streamreg::kFailedBufferCount, &failed, &size);
            s.reportedLost = underruns + failed;
            ++finished;
            while (ok && finished.load() < kCameras) {
                EVENT_NEW_BUFFER_DATA data{};
                size_t size = sizeof data;
                ok = EventGetData(s.event, &data, &size, 20000) == GC_ERR_SUCCESS &&
                     DSQueueBuffer(s.ds, data.BufferHandle) == GC_ERR_SUCCESS;
            }
        });
        uint32_t one = 1;
        size_t four = 4;
        ASSERT_EQ(GCWritePort(s.port, kAcquisitionStart, &one, &four), GC_ERR_SUCCESS);
    }
    m_ds = nullptr;
    for (auto& t : consumers)
        t.join();
    for (int k = 0; k < kCameras; ++k) {
        const Stream& s = streams[k];
        SCOPED_TRACE("camera " + std::to_string(k));
        EXPECT_EQ(s.incomplete, 0);
        ASSERT_EQ(s.complete.size(), size_t{kFrames});
        EXPECT_TRUE(std::adjacent_find(s.complete.begin(), s.complete.end(),
                                       std::greater_equal<>()) == s.complete.end())
            << "frames out of order or twice";
        // The camera numbers its frames from 1: those it made up to the last one taken and
        // not delivered were all counted.
        EXPECT_LE(s.complete.back() - kFrames, s.reportedLost) << "frames lost silently";
        EXPECT_EQ(DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    }
}

// Records the scheduling of the thread that converts the frames.
class ConversionScheduling : public rg::host::CStreamVireoHost::ConversionHook {
public:
    void BeforeConversion() override {
        sched_param p{};
        const int policy = sched_getscheduler(0);
        const int got = sched_getparam(0, &p);
        std::lock_guard lock(m_mutex);
        m_policy = policy;
        m_priority = got == 0 ? p.sched_priority : -1;
    }
    void WaitingForConversion() override {}
    std::pair<int, int> Seen() {
        std::lock_guard lock(m_mutex);
        return {m_policy, m_priority};
    }

private:
    std::mutex m_mutex;
    int m_policy = -1, m_priority = -1;
};

// The highest real-time priority among this process's threads: its receive threads' (the other
// threads of the producer run at time-sharing priorities).
int HighestRealTimePriority() {
    int highest = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        sched_param p{};
        if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &p) == 0)
            highest = std::max(highest, p.sched_priority);
    }
    return highest;
}

// The receive thread runs at a real-time priority; a grab thread at the normal priority waits
// behind whatever else the machine runs while the internal buffers fill, and the grabber then
// has nowhere to put the next frame (four cameras on a busy machine lost half their frames so).
// Frames are converted at the real-time priority just below the receive thread's, which must
// never wait for a conversion.
TEST_F(HostGrab, FramesAreConvertedJustBelowTheReceiveThread) {
    StartRig("10.16.22.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue(PayloadSize());
    ConversionScheduling seen;
    rg::host::CStreamVireoHost::SetConversionHook(&seen);
    Start();
    Frame f;
    const bool delivered = Next(f);
    const int receive = HighestRealTimePriority();
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    rg::host::CStreamVireoHost::SetConversionHook(nullptr);
    ASSERT_TRUE(delivered);
    ASSERT_GT(receive, 1) << "the receive thread does not run at a real-time priority";
    const auto [policy, priority] = seen.Seen();
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(priority, receive - 1);
}

// A consumer buffer one byte too small comes back incomplete, empty and with an error; the
// buffers after it get frames.
TEST_F(HostGrab, BufferTooSmallIsReturnedWithAnError) {
    StartRig("10.16.6.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    const size_t payload = PayloadSize();
    const BUFFER_HANDLE small = AnnounceAndQueue(payload - 1);
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue(payload);
    Start();
    Frame f;
    ASSERT_TRUE(Next(f));
    EXPECT_EQ(f.handle, small);
    EXPECT_TRUE(f.incomplete);
    EXPECT_EQ(f.errorCode, static_cast<uint32_t>(GC_ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(f.sizeFilled, 0u);
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(Next(f));
        ExpectSceneFrame(f);
        EXPECT_EQ(f.errorCode, 0u);
    }
    // Queued again, the buffer no longer shows the failure.
    Requeue(f);
    uint32_t code = 1;
    EXPECT_EQ(Info(f.handle, kBufferErrorCode, code), GC_ERR_SUCCESS);
    EXPECT_EQ(code, 0u);
}

// Acquisition started and stopped many times while the camera streams: every stop ends its
// grab thread, and frames still come after all the cycles.
TEST_F(HostGrab, StartStopCycles) {
    StartRig("10.16.7.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 4; ++i)
        AnnounceAndQueue(PayloadSize());
    Start();
    for (int cycle = 0; cycle < kStartStopCycles; ++cycle) {
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << cycle;
        ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
            << cycle;
    }
    for (int n = 0; n < 3; ++n) {
        Frame f;
        ASSERT_TRUE(Next(f));
        ExpectSceneFrame(f);
        Requeue(f);
    }
}

// Holds the grab thread before a conversion until the test lets it go, and tells the test when
// a consumer thread waits for that conversion.
class HeldConversion : public rg::host::CStreamVireoHost::ConversionHook {
public:
    void BeforeConversion() override {
        std::unique_lock lock(m_mutex);
        if (m_released) return;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void WaitingForConversion() override {
        std::lock_guard lock(m_mutex);
        m_waiter = true;
        m_changed.notify_all();
    }
    bool WaitEntered() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return m_entered; });
    }
    bool WaitWaiter() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return m_waiter; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false, m_waiter = false, m_released = false;
};

// Flush, revocation and close while the grab thread converts a frame into a consumer buffer:
// flush and close wait for that one conversion (the buffer comes back with its frame or the
// stream closes), revoking another buffer does not need it; nothing is delivered twice.
TEST_F(HostGrab, QueueChangesWhileAFrameIsConverted) {
    enum class What { Flush, Revoke, Close };
    struct Case {
        const char* subnet;
        What what;
    };
    const Case cases[] = {
        {"10.16.8.0/24", What::Flush},
        {"10.16.9.0/24", What::Revoke},
        {"10.16.10.0/24", What::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        HeldConversion hook;
        rg::host::CStreamVireoHost::SetConversionHook(&hook);
        StartRig(c.subnet, 1);
        ASSERT_FALSE(HasFatalFailure());
        StartCamera(0, {});
        OpenStream();
        ASSERT_FALSE(HasFatalFailure());
        const size_t payload = PayloadSize();
        const BUFFER_HANDLE first = AnnounceAndQueue(payload);
        AnnounceAndQueue(payload);
        BUFFER_HANDLE spare = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, payload, nullptr, &spare), GC_ERR_SUCCESS);
        Start();
        ASSERT_TRUE(hook.WaitEntered());
        switch (c.what) {
            case What::Flush: {
                auto flush = std::async(std::launch::async, [this] {
                    return DSFlushQueue(m_ds, ACQ_QUEUE_INPUT_TO_OUTPUT);
                });
                ASSERT_TRUE(hook.WaitWaiter());
                hook.Release();
                EXPECT_EQ(flush.get(), GC_ERR_SUCCESS);
                // Both buffers come back once: the converted one with its frame, then the other,
                // unfilled, or with the next frame when the grab thread took it into conversion
                // before the flush got the lists (the flush then waits for that one too).
                Frame f;
                ASSERT_TRUE(Next(f, 5000));
                EXPECT_EQ(f.handle, first);
                ExpectSceneFrame(f);
                ASSERT_TRUE(Next(f, 5000));
                EXPECT_NE(f.handle, first);
                if (f.sizeFilledResult != GC_ERR_NOT_AVAILABLE) ExpectSceneFrame(f);
                EXPECT_FALSE(Next(f, 200));
                break;
            }
            case What::Revoke: {
                void* memory = nullptr;
                EXPECT_EQ(DSRevokeBuffer(m_ds, spare, &memory, nullptr), GC_ERR_SUCCESS);
                hook.Release();
                Frame f;
                ASSERT_TRUE(Next(f));
                EXPECT_EQ(f.handle, first);
                ExpectSceneFrame(f);
                break;
            }
            case What::Close: {
                auto close = std::async(std::launch::async, [this] { return DSClose(m_ds); });
                // The close stops the grab thread: it waits for the held conversion.
                EXPECT_EQ(close.wait_for(300ms), std::future_status::timeout);
                hook.Release();
                EXPECT_EQ(close.get(), GC_ERR_SUCCESS);
                m_ds = nullptr;
                break;
            }
        }
        hook.Release();
        TearDown();
        rg::host::CStreamVireoHost::SetConversionHook(nullptr);
    }
}

// A flush that discards what the output queue holds also discards the frames finished before
// it that no consumer buffer has taken yet: those waiting in the grabber behind a conversion
// (held here by the test) and those held in the module. The buffers queued after the flush get
// frames finished after it; the frames dropped count as underruns.
TEST_F(HostGrab, FlushDiscardingTheOutputDropsTheFramesFinishedBeforeIt) {
    struct Case {
        const char* subnet;
        ACQ_QUEUE_TYPE operation;
    };
    const Case cases[] = {
        {"10.16.24.0/24", ACQ_QUEUE_OUTPUT_DISCARD},
        {"10.16.25.0/24", ACQ_QUEUE_ALL_DISCARD},
        {"10.16.26.0/24", ACQ_QUEUE_ALL_TO_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        HeldConversion hook;
        rg::host::CStreamVireoHost::SetConversionHook(&hook);
        StartRig(c.subnet, 1);
        ASSERT_FALSE(HasFatalFailure());
        StartCamera(0, {});
        OpenStream();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<BUFFER_HANDLE> buffers = {AnnounceAndQueue(PayloadSize())};
        for (int i = 0; i < 2; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, PayloadSize(), nullptr, &h), GC_ERR_SUCCESS);
            buffers.push_back(h);
        }
        Start();
        ASSERT_TRUE(hook.WaitEntered());
        // Frames pile up behind the one in conversion (the grabber's count of finished frames).
        ASSERT_TRUE(WaitFor([this] { return StreamRegister(0xA00) >= 5; }));
        const uint64_t finished = StreamRegister(0xA00);
        hook.Release();
        ASSERT_EQ(DSFlushQueue(m_ds, c.operation), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE h : buffers)
            (void)DSQueueBuffer(m_ds, h);  // those the flush left unqueued
        Frame f;
        ASSERT_TRUE(Next(f));
        // Frames are numbered from 1, and the grabber finishes them in order.
        EXPECT_GT(f.frameId, finished) << "a frame finished before the flush";
        if (f.frameId > finished) ExpectSceneFrame(f);
        // Frame 1 went into the first buffer; every later one before f was counted.
        EXPECT_LE(f.frameId, Underruns() + 2) << "frames lost silently";
        TearDown();
        rg::host::CStreamVireoHost::SetConversionHook(nullptr);
    }
}

// A discarding flush while the stream waits on a frame that can never be complete (a packet
// lost with all its resends, retained long here): the frames the camera sent whole behind it
// wait in the grabber, and the flush drops them. The broken one stays until its retention
// ends and is given up. The first frame after the flush is the one the camera was sending
// then, or a later one; none comes from behind the broken one.
TEST_F(HostGrab, FlushDiscardingTheOutputDropsTheFramesWaitingBehindABrokenOne) {
    StartRig("10.16.45.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--drop", "3:2*"});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    size_t size = 4;
    uint32_t retentionMs = 5000;
    ASSERT_EQ(GCWritePort(m_ds, rg::gev::streamreg::kFrameRetention, &retentionMs, &size),
              GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));
    const uint64_t droppedBefore = rgtest::UdpReceiveBufferErrors();
    Start();
    Frame f;
    for (uint64_t id : {1u, 2u}) {
        ASSERT_TRUE(Next(f));
        ASSERT_EQ(f.frameId, id);
    }
    // Frames 4 to 6 are whole in the grabber (frame 3 lacks one): the packets of the frame after
    // them are waited for too. Packets the stream asked for again do not count towards the
    // camera's first sending.
    const uint64_t perFrame = PacketsPerFrameAtMost();
    ASSERT_TRUE(WaitFor([&] {
        const uint64_t taken = StreamRegister(rg::gev::streamreg::kTotalPacketCount);
        const uint64_t asked = StreamRegister(rg::gev::streamreg::kResendPacketCount);
        return taken >= asked && taken - asked + 1 >= 7 * perFrame;
    }));
    const uint64_t requestsAtFlush = StreamRegister(rg::gev::streamreg::kResendRequestCount);
    ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE h : buffers)
        ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
    ASSERT_TRUE(Next(f));
    // A frame up to 6 after the flush was not whole at it. On a starved machine that happens: a
    // camera or receiver that stalls mid-frame makes the stream ask for the rest of the block,
    // whose answers the packet count takes for the camera's sending, or the kernel drops
    // datagrams unread. The stream's own requests show the first (frame 3's packet alone is asked
    // for at most the resend limit's times), the kernel's count the second; without either, the
    // flush kept a frame that was whole.
    if (f.frameId <= 6) {
        const bool starved = requestsAtFlush > kGvspResendLimitDefault ||
                             rgtest::UdpReceiveBufferErrors() > droppedBefore;
        EXPECT_TRUE(starved) << "frame " << f.frameId
                             << " finished before the flush came after it (resend requests "
                             << requestsAtFlush << ")";
    } else {
        ExpectSceneFrame(f);
    }
}

// A conversion that throws: the pass is traced, the buffer waits for the next frame and the
// grab loop goes on.
class ThrowingOnce : public rg::host::CStreamVireoHost::ConversionHook {
public:
    void BeforeConversion() override {
        if (!m_thrown.exchange(true)) throw std::runtime_error("conversion refused by the test");
    }
    void WaitingForConversion() override {}

private:
    std::atomic<bool> m_thrown{false};
};

TEST_F(HostGrab, AnExceptionInAPassDoesNotEndTheLoop) {
    ThrowingOnce hook;
    rg::host::CStreamVireoHost::SetConversionHook(&hook);
    StartRig("10.16.13.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    const BUFFER_HANDLE only = AnnounceAndQueue(PayloadSize());
    Start();
    Frame f;
    ASSERT_TRUE(Next(f));
    EXPECT_EQ(f.handle, only);
    ExpectSceneFrame(f);
    EXPECT_GT(f.frameId, 1u);  // the first frame went with the exception
    TearDown();
    rg::host::CStreamVireoHost::SetConversionHook(nullptr);
}

// The camera pulled with a host stream open: DeviceLost arrives once and closing everything
// does not hang, whether the stream still grabs or was closed before the pull (then its
// converter has left the channel's loss notice: nothing calls into the closed stream).
TEST_F(HostGrab, PulledCameraIsReportedOnceAndNothingHangs) {
    struct Case {
        const char* subnet;
        bool streamClosedFirst;
    };
    for (const Case& c : {Case{"10.16.11.0/24", false}, Case{"10.16.14.0/24", true}}) {
        SCOPED_TRACE(c.streamClosedFirst ? "stream closed before" : "grabbing");
        StartRig(c.subnet, 1);
        ASSERT_FALSE(HasFatalFailure());
        auto& camera = StartCamera(0, {});
        OpenStream();
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < 3; ++i)
            AnnounceAndQueue(PayloadSize());
        uint32_t value = 0;
        size_t four = 4;
        ASSERT_EQ(GCWritePort(m_dev, 0x09A0, &value, &four), GC_ERR_SUCCESS);  // DeviceLost
        value = 1;
        ASSERT_EQ(GCWritePort(m_dev, 0x09A4, &value, &four), GC_ERR_SUCCESS);  // notification On
        EVENT_HANDLE lost = nullptr;
        ASSERT_EQ(GCRegisterEvent(m_dev, EVENT_MODULE, &lost), GC_ERR_SUCCESS);
        Start();
        Frame f;
        ASSERT_TRUE(Next(f));
        Requeue(f);
        if (c.streamClosedFirst) {
            EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
            EXPECT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
            m_ds = nullptr;
        }

        camera.Command("pull");
        uint8_t record[16] = {};
        size_t size = sizeof record;
        // The loss is seen after heartbeats that go unanswered, each waiting its time-out; a
        // busy machine may take long, so the bound only tells a notice that never comes.
        ASSERT_EQ(EventGetData(lost, record, &size, 60000), GC_ERR_SUCCESS);
        INFO_DATATYPE type = 0;
        int32_t id = 0;
        size_t n = sizeof id;
        ASSERT_EQ(EventGetDataInfo(lost, record, size, EVENT_DATA_ID, &type, &id, &n),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(id, 1234);
        size = sizeof record;
        EXPECT_EQ(EventGetData(lost, record, &size, 500), GC_ERR_TIMEOUT);

        // Closing must return; how long it takes on a busy machine is not the question, so the
        // bound is generous and only tells a hang from a slow close.
        auto closing = std::async(std::launch::async, [this] {
            if (m_ds != nullptr) {
                EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
                EXPECT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
                m_ds = nullptr;
            }
            EXPECT_EQ(DevClose(m_dev), GC_ERR_SUCCESS);
            m_dev = nullptr;
        });
        ASSERT_EQ(closing.wait_for(120s), std::future_status::ready) << "closing hangs";
        TearDown();
    }
}

}  // namespace
