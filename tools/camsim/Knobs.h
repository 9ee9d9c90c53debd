// Fault knobs that the control input may change while the camera runs. Guarded by one lock;
// the random source lives here too, so a seed gives one reproducible fault sequence.
#pragma once

#include "Config.h"

#include <mutex>
#include <random>

namespace camsim {

class Knobs {
public:
    explicit Knobs(const Config& c)
        : m_drops(c.drops),
          m_loss(c.loss),
          m_lossOnResends(c.lossOnResends),
          m_duplicate(c.duplicate),
          m_ignoreResend(c.ignoreResend),
          m_lossSparesTail(c.lossSparesTail),
          m_ackDrop(c.ackDrop),
          m_ackDropEvery(c.ackDropEvery),
          m_ackDelayMs(c.ackDelayMs),
          m_ackDuplicate(c.ackDuplicate),
          m_rng(c.seed) {}

    // Stream: whether this transmission of a packet is lost.
    bool DropPacket(uint64_t block, uint32_t packetId, uint32_t trailerId, bool resent) {
        const bool isTrailer = packetId == trailerId;
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_drops) {
            if (r.block != block || (resent && !r.always)) continue;
            if ((isTrailer && r.trailer) || (packetId >= r.first && packetId <= r.last))
                return true;
        }
        if (m_lossSparesTail && packetId + 1 >= trailerId) return false;
        if (m_loss > 0 && (!resent || m_lossOnResends)) return Chance(m_loss);
        return false;
    }
    bool DuplicatePacket() {
        std::lock_guard lock(m_mutex);
        return m_duplicate > 0 && Chance(m_duplicate);
    }
    bool IgnoreResend() {
        std::lock_guard lock(m_mutex);
        return m_ignoreResend;
    }
    // Control channel: whether this acknowledge is dropped.
    bool DropAck() {
        std::lock_guard lock(m_mutex);
        ++m_ackCount;
        if (m_ackDropNext > 0) {
            --m_ackDropNext;
            return true;
        }
        if (m_ackDropEvery > 0 && m_ackCount % m_ackDropEvery == 0) return true;
        return m_ackDrop > 0 && Chance(m_ackDrop);
    }
    // Control channel: whether this acknowledge carries an id one ahead of its command's (a
    // camera that acts on a command but answers it wrongly).
    bool AckIdAhead() {
        std::lock_guard lock(m_mutex);
        if (m_ackIdAheadNext == 0) return false;
        --m_ackIdAheadNext;
        return true;
    }
    uint32_t AckDelayMs() {
        std::lock_guard lock(m_mutex);
        return m_ackDelayMs;
    }
    bool AckDuplicate() {
        std::lock_guard lock(m_mutex);
        return m_ackDuplicate;
    }
    // A shuffle index in [0, n).
    size_t Pick(size_t n) {
        std::lock_guard lock(m_mutex);
        return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng);
    }

    void SetLoss(double p) {
        std::lock_guard lock(m_mutex);
        m_loss = p;
    }
    void SetIgnoreResend(bool on) {
        std::lock_guard lock(m_mutex);
        m_ignoreResend = on;
    }
    void AddDrop(const DropRule& r) {
        std::lock_guard lock(m_mutex);
        m_drops.push_back(r);
    }
    void DropNextAcks(uint32_t n) {
        std::lock_guard lock(m_mutex);
        m_ackDropNext += n;
    }
    void AckIdAheadNext(uint32_t n) {
        std::lock_guard lock(m_mutex);
        m_ackIdAheadNext += n;
    }
    void SetAckDelay(uint32_t ms) {
        std::lock_guard lock(m_mutex);
        m_ackDelayMs = ms;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p; }

    std::mutex m_mutex;
    std::vector<DropRule> m_drops;
    double m_loss;
    bool m_lossOnResends;
    double m_duplicate;
    bool m_ignoreResend;
    bool m_lossSparesTail;
    double m_ackDrop;
    uint32_t m_ackDropEvery;
    uint32_t m_ackDelayMs;
    bool m_ackDuplicate;
    uint32_t m_ackDropNext = 0;
    uint32_t m_ackIdAheadNext = 0;
    uint64_t m_ackCount = 0;
    std::mt19937_64 m_rng;
};

}  // namespace camsim
