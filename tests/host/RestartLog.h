#pragma once
// What the restart tables read after a run: camsim's frame log (the acquisition that began each
// frame), and what the stream's judge dropped and delivered, heard through its test hook.

#include "host/CStreamVireoHost.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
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
    void StartJudged(uint64_t oldBelow) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_oldBelow[m_run] = oldBelow;
    }
    // An old frame delivered in acquisition `run` that the stream cannot tell from a new one by
    // its own clock readings at that start: none were made or they bound nothing (a reset, a
    // reading that failed on a starved machine), or the frame is stamped at or above their bound
    // (begun just before the stop, within the host's time from sending the start to reading).
    bool Untold(int run, uint64_t timestamp) {
        std::lock_guard<std::mutex> g(m_lock);
        const auto it = m_oldBelow.find(run);
        return it != m_oldBelow.end() && (it->second == 0 || timestamp >= it->second);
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
    std::map<int, uint64_t> m_oldBelow;  // by the acquisition the consumer was starting
};

}  // namespace restarttest
