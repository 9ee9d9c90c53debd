// Restarts of a vireo camera's acquisition, end to end: AcquisitionStop, DSStopAcquisition, a
// flush that discards everything, the buffers queued again, DSStartAcquisition and
// AcquisitionStart, over and over, while the camera's clock and block ids do what cameras do
// across a restart. camsim's frame log names the acquisition that began each frame: every frame
// of the new acquisition reaches the consumer, none of an earlier one does, and each is
// delivered once, in the camera's order.
#include "HostFixture.h"

#include "gev/StreamRegistersGEV.h"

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
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRestart : public HostFixture, public ::testing::WithParamInterface<RestartCase> {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
};

TEST_P(HostRestart, EveryFrameOfTheNewAcquisitionAndNoneOfTheOneBefore) {
    constexpr int kAcquisitions = 11;     // the first start and ten restarts
    constexpr size_t kFramesPerRun = 10;  // delivered in each before the next restart
    const RestartCase& c = GetParam();
    char logPath[] = "/tmp/host_restart_framelog_XXXXXX";
    const int fd = ::mkstemp(logPath);
    ASSERT_GE(fd, 0);
    ::close(fd);
    StartRig(c.subnet, 1);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args = c.camera;
    args.insert(args.end(), {"--frame-log", logPath});
    gevtest::GevCamera& camera = StartCamera(0, args);
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(AnnounceAndQueue(PayloadSize()));

    std::vector<std::vector<Delivered>> runs(kAcquisitions + 1);  // by acquisition number
    // Frames the stream reported lost (incomplete, or without a buffer): its counts start
    // again with each start, and the frames before the last one delivered are counted by then.
    uint64_t reportedLost = 0;
    const auto countLost = [&] {
        reportedLost += StreamRegister(rg::gev::streamreg::kFailedBufferCount) +
                        StreamRegister(rg::gev::streamreg::kBufferUnderrunCount);
    };
    for (int run = 1; run <= kAcquisitions; ++run) {
        if (run > 1) {
            countLost();
            ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
            ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
            ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
            for (BUFFER_HANDLE h : buffers)
                ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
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
    countLost();
    ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    // Each frame the camera began, by what the consumer sees of it: its block id and timestamp
    // (a camera that starts its ids again repeats ids, its clock does not repeat the pair).
    const std::vector<Begun> log = ReadFrameLog(logPath);
    ::unlink(logPath);
    std::map<std::pair<uint64_t, uint64_t>, size_t> logged;  // -> place in the log
    for (size_t i = 0; i < log.size(); ++i)
        logged.emplace(std::make_pair(log[i].block, log[i].timestamp), i);
    int earlier = 0, unknown = 0, outOfOrder = 0, twice = 0, missing = 0;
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
              << " (acquisition:delivered/sent@first frame after start)" << figures.str() << "\n";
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
    {"timestamps 0", "10.16.64.0/24", {"--zero-timestamps"}},
    {"the camera starts its block ids again at 1", "10.16.65.0/24", {"--restart-ids-at-start"}},
    // Frames of the acquisition before still come after the start, sent late or put together
    // from late resends.
    {"loss and a held-back stream",
     "10.16.66.0/24",
     {"--loss", "0.03", "--loss-resends", "--seed", "5", "--stream-delay", "50"},
     false,
     true},
    {.name = "a late resend of the last frame delivered before the stop",
     .subnet = "10.16.67.0/24",
     .camera = {},
     .resendsTheLastFrame = true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostRestart, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
