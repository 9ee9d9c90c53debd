#pragma once
// What the restart tables share: a camera that logs the acquisition that began each frame, the
// stream's judge heard through its test hook, and the count of each acquisition against the log.

#include "CameraControl.h"
#include "HostFixture.h"

#include "gev/StreamRegistersGEV.h"
#include "host/CStreamVireoHost.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace restarttest {

// One line of camsim's frame log.
struct Begun {
    uint64_t acquisition = 0, block = 0, timestamp = 0;
    bool sent = false;  // sent whole (else cut short by a stop)
};

inline std::vector<Begun> ReadFrameLog(const std::string& path) {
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

using Key = std::pair<uint64_t, uint64_t>;  // block id, timestamp: what the consumer sees

// The frame `d` of an acquisition before `run` carries the last timestamp the camera stamped in
// that acquisition: with a coarse tick, the one the clock read at the stop may carry too.
inline bool LastTickOfItsAcquisition(const std::vector<Begun>& log, const Key& d, int run) {
    for (const Begun& b : log) {
        if (b.acquisition >= static_cast<uint64_t>(run) || Key{b.block, b.timestamp} != d) continue;
        uint64_t last = 0;
        for (const Begun& o : log)
            if (o.acquisition == b.acquisition) last = std::max(last, o.timestamp);
        return d.second == last;
    }
    return false;
}

// The frames the judge dropped, with the acquisition the consumer was in; the frames the stream
// put into its output queue, with the starts the consumer had carried by then; the judge's bound
// at each start.
class DropLog : public rg::host::CStreamVireoHost::JudgeHook {
public:
    DropLog() { rg::host::CStreamVireoHost::SetJudgeHook(this); }
    ~DropLog() override { rg::host::CStreamVireoHost::SetJudgeHook(nullptr); }
    void Dropped(uint64_t block, uint64_t timestamp) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dropped.push_back({m_run, {block, timestamp}});
    }
    void Delivered(uint64_t block, uint64_t timestamp, uint32_t startsCarried) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_delivered.push_back({{block, timestamp}, startsCarried});
    }
    // An old frame delivered in acquisition `run` that the stream cannot tell from a new one:
    // the judge drops every frame whose first packet came before the start, so one delivered
    // after it came whole after the start.
    bool Untold(int run, uint64_t timestamp) {
        (void)run, (void)timestamp;
        return true;
    }
    void SetRun(int run) {
        std::lock_guard<std::mutex> g(m_lock);
        m_run = run;
    }
    std::vector<std::pair<int, Key>> Dropped() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dropped;
    }
    std::vector<std::pair<Key, uint32_t>> Delivered() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_delivered;
    }

private:
    std::mutex m_lock;
    int m_run = 0;
    std::vector<std::pair<int, Key>> m_dropped;
    std::vector<std::pair<Key, uint32_t>> m_delivered;
};

// What a row checks of each acquisition, against what the camera began in it.
struct Expect {
    bool selfEnding = false;  // the camera ended each acquisition by itself
    bool told = true;         // the stream can tell every frame of an earlier acquisition
    bool coarseTick = false;
    std::vector<uint64_t> leaderLost;  // blocks whose leader's first send the network lost
};

struct Tally {
    int old = 0, twice = 0, unknown = 0, missing = 0, ruleDropped = 0, leaderLostMissing = 0;
    std::string figures, faults, detail;
};

// `runs`: the block ids and timestamps the consumer took, by the acquisition it was in (from 1).
// `carried`: the consumer carried the starts (no monitor), so a frame the stream put into its
// output queue before the start it was taken after counts for the acquisition before: one in
// conversion while the consumer took what the queue held comes a moment later.
inline Tally Count(const std::vector<Begun>& log, std::vector<std::vector<Key>> runs,
                   DropLog& drops, bool carried, const Expect& e) {
    const int acquisitions = static_cast<int>(runs.size()) - 1;
    if (carried) {
        const std::vector<std::pair<Key, uint32_t>> queued = drops.Delivered();
        std::vector<bool> taken(queued.size());
        std::vector<std::vector<Key>> byStart(runs.size());
        for (int run = 1; run <= acquisitions; ++run)
            for (const Key& d : runs[run]) {
                int to = run;
                for (size_t i = 0; i < queued.size(); ++i)
                    if (!taken[i] && queued[i].first == d) {
                        taken[i] = true;
                        if (queued[i].second >= 1 && static_cast<int>(queued[i].second) < run)
                            to = static_cast<int>(queued[i].second);
                        break;
                    }
                byStart[to].push_back(d);
            }
        runs = std::move(byStart);
    }
    // A delivered frame is taken for the next one the camera began in this acquisition, unless
    // that would pass frames it sent whole and the frame is one of an earlier acquisition (or
    // was delivered already): a camera that repeats its ids and timestamps makes the two look
    // alike.
    const std::vector<std::pair<int, Key>> dropped = drops.Dropped();
    Tally t;
    std::ostringstream figures, faults, detail;
    for (int run = 1; run <= acquisitions; ++run) {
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
                ++t.twice;
                faults << " acquisition " << run << ": block " << d.first << " twice;";
            } else if (earlier.count(d)) {
                ++oldHere;
                if ((e.coarseTick && LastTickOfItsAcquisition(log, d, run)) ||
                    drops.Untold(run, d.second))
                    ++oldUntold;
            } else {
                ++t.unknown;
                faults << " acquisition " << run << ": block " << d.first << " ts " << d.second
                       << " not begun in it or out of order;";
            }
        }
        t.old += static_cast<int>(oldHere - oldUntold);
        if (oldHere > oldUntold && e.told)
            faults << " acquisition " << run << ": " << oldHere - oldUntold
                   << " frames of an earlier one;";
        // The frames sent whole up to the last one delivered (all of them when the camera ended
        // the acquisition by itself): each missing one was given up by the stream, or dropped
        // by its judge.
        const size_t upTo = e.selfEnding ? ofRun.size() : next;
        size_t sent = 0;
        for (size_t k = 0; k < upTo; ++k) {
            const Begun& b = log[ofRun[k]];
            if (!b.sent) continue;
            ++sent;
            if (matched.count({b.block, b.timestamp})) continue;
            ++t.missing;
            for (const auto& [when, key] : dropped)
                if (when == run && key == Key{b.block, b.timestamp}) {
                    ++t.ruleDropped;
                    faults << " acquisition " << run << ": block " << b.block
                           << " dropped by the judge;";
                    break;
                }
        }
        for (size_t k : ofRun) {
            const Begun& b = log[k];
            if (b.sent && !matched.count({b.block, b.timestamp}) &&
                std::find(e.leaderLost.begin(), e.leaderLost.end(), b.block) !=
                    e.leaderLost.end()) {
                ++t.leaderLostMissing;
                faults << " acquisition " << run << ": block " << b.block
                       << " (its leader resent) never came;";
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
        figures << " " << run << ":" << delivered << "/" << sent;
        if (oldHere) figures << "+" << oldHere << "old";
        if (oldUntold) figures << "(" << oldUntold << " untold)";
    }
    figures << "; judge dropped " << dropped.size();
    t.figures = figures.str();
    t.faults = faults.str();
    t.detail = detail.str();
    return t;
}

// The fixture of a restart table; `Row` names the camera (`subnet`, `camera` arguments, image
// size) and whether it ends each acquisition by itself after `frames`.
class RestartFixture : public hosttest::HostFixture {
protected:
    void TearDown() override {
        if (!m_log.empty()) ::unlink(m_log.c_str());
        HostFixture::TearDown();
    }
    template <class Row>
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
    // The other host of a monitor row takes the camera and points its stream at the subnet's
    // broadcast address, where the monitor receives it too on `port`.
    std::unique_ptr<grabbertest::CameraControl> TakeCameraForMonitor(uint16_t port) {
        sockaddr_in camera{}, destination{};
        camera.sin_family = destination.sin_family = AF_INET;
        camera.sin_port = htons(3956);
        ::inet_pton(AF_INET, m_rig->CameraAddress().c_str(), &camera.sin_addr);
        destination.sin_port = htons(port);
        const std::string host = m_rig->HostAddress();
        const std::string broadcast = host.substr(0, host.rfind('.')) + ".255";
        ::inet_pton(AF_INET, broadcast.c_str(), &destination.sin_addr);
        auto controller = std::make_unique<grabbertest::CameraControl>(camera);
        EXPECT_TRUE(controller->Ok());
        EXPECT_TRUE(controller->OpenStream(destination, 1500));
        return controller;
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

}  // namespace restarttest
