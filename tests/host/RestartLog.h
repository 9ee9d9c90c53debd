#pragma once
// What the restart tables share: camsim's logs (the acquisition that began each frame and when
// its packets went on the wire; the resend requests it received), the consumer's record of its
// starts and of what it took, the stream heard through its test hook (what it queued and what
// its judge dropped), and the verdict on each acquisition from all of them.
//
// Host and camera run on one machine, so CLOCK_MONOTONIC orders what each side logs. A frame
// whose first packet went on the wire before the consumer began writing an AcquisitionStart that
// followed a stop the stream can know is of the acquisition before: it must not be delivered
// after that start. One whose first packet went out after that write returned must be
// delivered when it came whole; one between may go either way. Frames are delivered in the order
// their first packets went out, each once.

#include "CameraControl.h"
#include "HostFixture.h"

#include "gev/StreamRegistersGEV.h"
#include "host/CStreamVireoHost.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace restarttest {

inline int64_t MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// One line of camsim's frame log.
struct Begun {
    uint64_t acquisition = 0, block = 0, timestamp = 0;
    bool sent = false;  // sent whole (else cut short by a stop)
    // CLOCK_MONOTONIC ns around the sending of its first packet, after the sending of its last
    // (0: none went out).
    int64_t firstFrom = 0, firstTo = 0, lastTo = 0;
};

inline std::vector<Begun> ReadFrameLog(const std::string& path) {
    std::vector<Begun> v;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long acquisition = 0, block = 0, timestamp = 0;
            long long from = 0, to = 0, last = 0;
            char how[8] = {};
            if (std::sscanf(line, "%llu %llu %llu %7s %lld %lld %lld", &acquisition, &block,
                            &timestamp, how, &from, &to, &last) == 7)
                v.push_back(
                    {acquisition, block, timestamp, std::string(how) == "sent", from, to, last});
        }
        std::fclose(f);
    }
    return v;
}

// One line of camsim's resend log: a request and when it came.
struct Asked {
    int64_t when = 0;
    uint64_t acquisition = 0, block = 0;
    uint32_t first = 0, last = 0;
};

inline std::vector<Asked> ReadResendLog(const std::string& path) {
    std::vector<Asked> v;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        long long when = 0;
        unsigned long long acquisition = 0, block = 0;
        unsigned first = 0, last = 0;
        while (std::fscanf(f, "%lld %llu %llu %u %u", &when, &acquisition, &block, &first, &last) ==
               5)
            v.push_back({when, acquisition, block, first, last});
        std::fclose(f);
    }
    return v;
}

using Key = std::pair<uint64_t, uint64_t>;  // block id, timestamp: what the consumer sees

// An AcquisitionStart the consumer wrote (each one camsim counts): CLOCK_MONOTONIC ns just before
// the write and just after it returned, and whether a stop the stream can know came before it
// (written through the producer's port and acknowledged, and since its last start).
// `streamStopped` and `streamFrom`: when DSStopAcquisition and DSStartAcquisition returned
// before it, where the consumer stopped the stream for the restart (packets that went out
// between were never received).
struct StartCall {
    int64_t begin = 0, end = 0;
    bool afterStop = false;
    int64_t streamStopped = 0, streamFrom = 0;
};

// What the consumer took, in turn: the frame, whether it was whole and bit-exact, and what the
// stream said right after: its underruns from the opening, the buffers awaiting delivery.
// `afterAway`: the consumer did something else than take frames before this one (wrote commands,
// restarted the stream).
struct Taken {
    Key key;
    bool complete = false, exact = false;
    uint64_t underruns = 0;
    size_t awaiting = 0;
    bool afterAway = false;
};

// What the stream did with whole frames, heard through its hook: each one it put into its output
// queue, each one its judge dropped, with CLOCK_MONOTONIC ns.
class StreamLog : public rg::host::CStreamVireoHost::JudgeHook {
public:
    struct Event {
        Key key;
        int64_t at = 0;
    };
    StreamLog() { rg::host::CStreamVireoHost::SetJudgeHook(this); }
    ~StreamLog() override { rg::host::CStreamVireoHost::SetJudgeHook(nullptr); }
    void Dropped(uint64_t block, uint64_t timestamp) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dropped.push_back({{block, timestamp}, MonotonicNs()});
    }
    void Delivered(uint64_t block, uint64_t timestamp, uint32_t startsCarried) override {
        (void)startsCarried;
        std::lock_guard<std::mutex> g(m_lock);
        m_queued.push_back({{block, timestamp}, MonotonicNs()});
    }
    std::vector<Event> Dropped() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dropped;
    }
    std::vector<Event> Queued() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_queued;
    }

private:
    std::mutex m_lock;
    std::vector<Event> m_dropped, m_queued;
};

// What a row allows and asks beyond the rule.
struct Expect {
    bool selfEnding = false;           // the camera ended each acquisition by itself
    std::vector<uint64_t> leaderLost;  // blocks whose leader's first send the network lost
    // Frames the network sent again whole after they were delivered, with nothing to tell the
    // copy from a new frame under a finished id (16-bit ids carry no resend flag): the copy may
    // be delivered again (the lesser fault).
    std::set<Key> sentAgain;
    // The network duplicates packets: a frame whose packets of two kinds come again after it
    // was delivered may be delivered again (the lesser fault).
    bool duplicates = false;
    // A frame whose packets went out over longer than this (a camera stalled on a starved
    // machine) may be let go by the stream before its rest comes, and its rest, unasked, taken
    // for a frame sent now: it may be delivered twice.
    int64_t retentionNs = 200'000'000;
    // A frame the camera cut short is due too (its rest comes when asked for): the consumer
    // starts the camera again while it runs, with no stop.
    bool cutDue = false;
    // Waits for a frame that ended with none (CLOCK_MONOTONIC ns, from and to): a frame sent
    // whole before the wait's middle, and not old then, was due.
    std::vector<std::pair<int64_t, int64_t>> idle;
};

struct Verdict {
    int missing = 0;        // whole frames due and not delivered (given up, lost)
    int dueDropped = 0;     // frames the judge dropped that were due
    int oldAfterStart = 0;  // frames of an acquisition before delivered after its start
    int twice = 0, outOfOrder = 0, unknown = 0;
    int notExact = 0;              // whole frames whose bytes are not the camera's
    int leaderLostMissing = 0;     // frames whose leader was resent, never delivered
    int askedUndeliverable = 0;    // resend requests after a start for what cannot be delivered
    int underrunsWithBuffers = 0;  // underruns while the consumer had buffers queued
    int delivered = 0, deliveredWhole = 0, repeated = 0;
    int droppedFrames = 0;    // frames the judge dropped and the stream never delivered whole
    int stalled = 0;          // frames whose packets went out over longer than the retention
    int cutByStreamStop = 0;  // frames whose packets went out while the consumer stopped the stream
    std::string figures, faults, detail;
};

namespace detail {

// Where a frame's first packet went out against a start that followed a known stop: before the
// write began, to a stream that received it (the frame is of the acquisition before), after the
// write returned (a frame that came after the start), or between. A frame whose first packets
// went out while the stream was stopped shows the stream only a later one: between.
enum class Side { kBefore, kBetween, kAfter };
inline Side SideOf(const Begun& b, const StartCall& s) {
    if (b.firstTo != 0 && b.firstTo < s.begin && b.firstFrom > s.streamFrom) return Side::kBefore;
    if (b.firstFrom > s.end) return Side::kAfter;
    return Side::kBetween;
}

}  // namespace detail

// The verdict on a run: `log` camsim's frames in the order they went out, `starts` the consumer's
// starts (start k began camsim's acquisition k), `queued`/`dropped` the stream's hook, `taken`
// what the consumer took, `asked` the resend requests camsim received.
inline Verdict Judge(const std::vector<Begun>& log, const std::vector<StartCall>& starts,
                     const std::vector<StreamLog::Event>& queued,
                     const std::vector<StreamLog::Event>& dropped, const std::vector<Taken>& taken,
                     const std::vector<Asked>& asked, const Expect& e) {
    using detail::Side;
    using detail::SideOf;
    Verdict v;
    std::ostringstream faults, detail;
    const size_t n = log.size();
    const auto keyOf = [&](size_t i) { return Key{log[i].block, log[i].timestamp}; };
    // Start `s` (1-based) followed a stop the stream can know.
    const auto knownStart = [&](uint64_t s) {
        return s >= 1 && s <= starts.size() && starts[s - 1].afterStop;
    };
    // The frame may not be delivered at `at`: it went out before a later start that followed a
    // known stop began, and `at` is after that start returned. The start, or 0.
    const auto oldAt = [&](size_t i, int64_t at) -> uint64_t {
        for (uint64_t s = log[i].acquisition + 1; s <= starts.size(); ++s)
            if (knownStart(s) && SideOf(log[i], starts[s - 1]) == Side::kBefore &&
                at > starts[s - 1].end)
                return s;
        return 0;
    };

    // Which frame the camera sent each queued one is: the next in the camera's order with its
    // block id and timestamp whose first packet went out before, preferring one it may deliver
    // then (a camera that repeats ids and timestamps makes several alike).
    std::vector<int64_t> queuedAt(n, 0);
    std::vector<bool> matched(n, false);
    std::vector<long> ofQueued(queued.size(), -1);
    long last = -1;
    for (size_t q = 0; q < queued.size(); ++q) {
        const StreamLog::Event& d = queued[q];
        long pick = -1;
        for (size_t i = static_cast<size_t>(last + 1); i < n; ++i) {
            if (matched[i] || keyOf(i) != d.key || log[i].firstFrom == 0 || log[i].firstFrom > d.at)
                continue;
            if (pick < 0) pick = static_cast<long>(i);
            if (oldAt(i, d.at) == 0) {
                pick = static_cast<long>(i);
                break;
            }
        }
        if (pick >= 0) {
            matched[pick] = true;
            queuedAt[pick] = d.at;
            ofQueued[q] = pick;
            last = pick;
            continue;
        }
        bool before = false, earlierUnmatched = false, stalled = false;
        for (size_t i = 0; i < n; ++i) {
            if (keyOf(i) != d.key) continue;
            before = before || matched[i];
            stalled = stalled || (matched[i] && log[i].lastTo - log[i].firstFrom > e.retentionNs);
            earlierUnmatched = earlierUnmatched || (!matched[i] && static_cast<long>(i) <= last);
        }
        if (before && (e.duplicates || stalled || e.sentAgain.count(d.key))) {
            ++v.repeated;
        } else if (before) {
            ++v.twice;
            faults << " block " << d.key.first << " ts " << d.key.second << " twice;";
        } else if (earlierUnmatched) {
            ++v.outOfOrder;
            faults << " block " << d.key.first << " ts " << d.key.second << " out of order;";
        } else {
            ++v.unknown;
            faults << " block " << d.key.first << " ts " << d.key.second
                   << " never sent before it was delivered;";
        }
    }
    // What the consumer took is what the stream queued, less what it flushed: whole or not,
    // its bytes the camera's or not.
    std::vector<bool> whole(n, true);
    for (size_t t = 0, q = 0; t < taken.size(); ++t) {
        while (q < queued.size() && queued[q].key != taken[t].key)
            ++q;
        if (q == queued.size()) break;
        if (ofQueued[q] >= 0) whole[ofQueued[q]] = taken[t].complete;
        if (taken[t].complete && !taken[t].exact) {
            ++v.notExact;
            faults << " block " << taken[t].key.first << " not the camera's bytes;";
        }
        ++q;
    }

    // Each frame delivered: not after a start that made it old.
    for (size_t i = 0; i < n; ++i) {
        if (!matched[i]) continue;
        ++v.delivered;
        v.deliveredWhole += whole[i];
        if (const uint64_t s = oldAt(i, queuedAt[i])) {
            ++v.oldAfterStart;
            faults << " block " << log[i].block << " of acquisition " << log[i].acquisition
                   << " delivered after start " << s << " though sent before it;";
        }
    }
    // Each frame the judge dropped: only one it may drop, old at a start that followed a stop
    // the stream knows (its first packet did not come after the start returned).
    std::vector<bool> droppedOld(n, false), droppedAny(n, false);
    for (const StreamLog::Event& d : dropped) {
        long mayDrop = -1, any = -1;
        for (size_t i = 0; i < n; ++i) {
            if (keyOf(i) != d.key || log[i].firstFrom == 0 || log[i].firstFrom > d.at) continue;
            any = static_cast<long>(i);
            for (uint64_t s = log[i].acquisition + 1; s <= starts.size(); ++s)
                if (knownStart(s) && SideOf(log[i], starts[s - 1]) != Side::kAfter &&
                    d.at >= starts[s - 1].begin)
                    mayDrop = static_cast<long>(i);
        }
        if (any >= 0) droppedAny[any] = true;
        if (mayDrop >= 0) {
            droppedOld[mayDrop] = droppedAny[mayDrop] = true;
        } else {
            ++v.dueDropped;
            faults << " block " << d.key.first << " ts " << d.key.second
                   << (any >= 0 ? " of acquisition " + std::to_string(log[any].acquisition) : "")
                   << " dropped by the judge, not old at any start;";
        }
    }
    for (size_t i = 0; i < n; ++i) {
        v.droppedFrames += droppedAny[i] && !(matched[i] && whole[i]);
        v.stalled += log[i].firstFrom != 0 && log[i].lastTo - log[i].firstFrom > e.retentionNs;
        v.cutByStreamStop += std::any_of(starts.begin(), starts.end(), [&](const StartCall& c) {
            return log[i].firstFrom != 0 && log[i].firstFrom < c.streamStopped &&
                   log[i].lastTo > c.streamStopped;
        });
    }
    // Each whole frame due: one the camera ended its acquisition with; one before another of its
    // acquisition that came before the next start; one not old at any start (after a start that
    // returned, or with no stop the stream knows) before a frame delivered later; one sent whole
    // long enough before the consumer gave up waiting, not old then.
    long lastDelivered = -1;
    for (size_t i = 0; i < n; ++i)
        if (matched[i]) lastDelivered = static_cast<long>(i);
    for (size_t i = 0; i < n; ++i) {
        const Begun& b = log[i];
        if (!(b.sent || e.cutDue) || b.firstFrom == 0 || (matched[i] && whole[i]) || droppedOld[i])
            continue;
        const uint64_t next = b.acquisition + 1;
        bool due = e.selfEnding;
        for (size_t j = i + 1; j < n && !due; ++j)
            due = matched[j] && log[j].acquisition == b.acquisition &&
                  (next > starts.size() || queuedAt[j] < starts[next - 1].begin);
        const bool old = knownStart(next) && SideOf(b, starts[next - 1]) != Side::kAfter;
        if (!old && static_cast<long>(i) < lastDelivered) due = true;
        for (const auto& [from, to] : e.idle) {
            const int64_t by = from + (to - from) / 2;
            if (due || !b.sent || b.lastTo >= by) continue;
            bool oldThen = false;
            for (uint64_t s = next; s <= starts.size(); ++s)
                oldThen = oldThen || (knownStart(s) && starts[s - 1].begin < by &&
                                      SideOf(b, starts[s - 1]) != Side::kAfter);
            due = !oldThen;
        }
        if (!due) continue;
        ++v.missing;
        if (std::find(e.leaderLost.begin(), e.leaderLost.end(), b.block) != e.leaderLost.end()) {
            ++v.leaderLostMissing;
            faults << " block " << b.block << " of acquisition " << b.acquisition
                   << " (its leader resent) never came;";
        }
    }
    // Resend requests that came after a start that followed a known stop returned: for a frame
    // begun since, or for an old one that may still be delivered (its first packet not before the
    // start, not delivered before it).
    for (const Asked& a : asked) {
        // A frame sent again whole is asked for what it lacks, as a new one.
        if (std::any_of(e.sentAgain.begin(), e.sentAgain.end(),
                        [&](const Key& k) { return k.first == a.block; }))
            continue;
        uint64_t s = 0;
        for (uint64_t k = 1; k <= starts.size(); ++k)
            if (starts[k - 1].end < a.when) s = k;
        if (!knownStart(s)) continue;
        long of = -1;  // the latest frame under that id sent before the request came
        for (size_t i = 0; i < n; ++i)
            if (log[i].block == a.block && log[i].firstFrom != 0 && log[i].firstFrom < a.when)
                of = static_cast<long>(i);
        if (of < 0 || log[of].acquisition >= s) continue;
        const bool sentBefore = SideOf(log[of], starts[s - 1]) == Side::kBefore;
        const bool deliveredBefore = matched[of] && queuedAt[of] < starts[s - 1].begin;
        if (!sentBefore && !deliveredBefore) continue;
        ++v.askedUndeliverable;
        faults << " resend of block " << a.block << " (" << a.first << "-" << a.last
               << ") after start " << s << ", for a frame of acquisition " << log[of].acquisition
               << (deliveredBefore ? " delivered before it;" : " sent before it;");
    }
    // Underruns are the consumer's only where it may have had no buffer queued: it was away, or
    // two or more frames waited for it when it took one.
    for (size_t t = 1; t < taken.size(); ++t) {
        if (taken[t].underruns <= taken[t - 1].underruns) continue;
        if (taken[t].afterAway || taken[t].awaiting >= 2) continue;
        v.underrunsWithBuffers += static_cast<int>(taken[t].underruns - taken[t - 1].underruns);
        faults << " " << taken[t].underruns - taken[t - 1].underruns << " underruns before block "
               << taken[t].key.first << " while buffers were queued;";
    }

    // Per acquisition: delivered/sent whole (+ old ones delivered after the start), for the
    // figures; what came and what the camera sent, for a row that fails.
    std::ostringstream figures;
    std::map<uint64_t, std::pair<int, int>> perRun;
    for (size_t i = 0; i < n; ++i) {
        auto& [got, sent] = perRun[log[i].acquisition];
        got += matched[i];
        sent += log[i].sent;
    }
    for (const auto& [run, c] : perRun)
        figures << " " << run << ":" << c.first << "/" << c.second;
    figures << "; judge dropped " << dropped.size();
    if (v.repeated)
        figures << ", " << v.repeated << " duplicated, sent again or stalled delivered again";
    for (size_t k = 0; k < starts.size(); ++k)
        detail << " start " << k + 1 << " at " << starts[k].begin << "-" << starts[k].end
               << (starts[k].afterStop ? " after a stop\n" : "\n");
    for (size_t i = 0; i < n; ++i)
        detail << "  " << log[i].acquisition << " " << log[i].block << "@" << log[i].timestamp
               << (log[i].sent ? "" : "(cut)") << " out " << log[i].firstFrom << "-"
               << log[i].lastTo
               << (matched[i] ? " queued " + std::to_string(queuedAt[i]) : std::string())
               << (droppedOld[i] ? " dropped" : "") << "\n";
    v.figures = figures.str();
    v.faults = faults.str();
    v.detail = detail.str();
    return v;
}

// The fixture of a restart table; `Row` names the camera (`subnet`, `camera` arguments, image
// size) and whether it ends each acquisition by itself after `frames`.
class RestartFixture : public hosttest::HostFixture {
protected:
    void TearDown() override {
        for (const std::string& path : {m_log, m_resendLog})
            if (!path.empty()) ::unlink(path.c_str());
        HostFixture::TearDown();
    }
    static std::string TempFile(const char* pattern) {
        std::string path = pattern;
        const int fd = ::mkstemp(path.data());
        if (fd < 0) return {};
        ::close(fd);
        return path;
    }
    template <class Row>
    void StartLoggingCamera(const Row& r) {
        m_log = TempFile("/tmp/host_restart_framelog_XXXXXX");
        m_resendLog = TempFile("/tmp/host_restart_resendlog_XXXXXX");
        ASSERT_FALSE(m_log.empty() || m_resendLog.empty());
        StartRig(r.subnet, 1);
        std::vector<std::string> args = r.camera;
        args.insert(args.end(), {"--frame-log", m_log, "--resend-log", m_resendLog, "--width",
                                 std::to_string(r.width), "--height", std::to_string(r.height)});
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
    // The stream's own report of frames it gave up or found no buffer for, from its opening.
    uint64_t ReportedLost() {
        return StreamRegister(rg::gev::streamreg::kFailedBufferCount) +
               StreamRegister(rg::gev::streamreg::kBufferUnderrunCount);
    }
    size_t Awaiting() {
        size_t value = 0, size = sizeof value;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetInfo(m_ds, STREAM_INFO_NUM_AWAIT_DELIVERY, &type, &value, &size),
                  GC_ERR_SUCCESS);
        return value;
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

    std::string m_log, m_resendLog;
    gevtest::GevCamera* m_camera = nullptr;
};

}  // namespace restarttest
