// Control privilege of the camera: one primary application (address and UDP port) holds
// exclusive or control access; others may read while it holds control access and are refused
// everything but discovery while it holds exclusive access. Writes need the privilege. The
// privilege lapses when its holder sends nothing for a heartbeat timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace camsim {

struct Peer {
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    bool operator==(const Peer&) const = default;
};

class Privilege {
public:
    using Clock = std::chrono::steady_clock;

    explicit Privilege(uint32_t heartbeatTimeoutMs) : m_timeoutMs(heartbeatTimeoutMs) {}

    bool MayRead(const Peer& p) const;
    bool MayWrite(const Peer& p) const;

    // A write of the CCP register. Returns the GVCP status; *released is set when a held
    // privilege ended.
    uint16_t WriteCcp(const Peer& p, uint32_t value, Clock::time_point now, bool* released);

    // Any command from the holder counts as a heartbeat.
    void Touch(const Peer& p, Clock::time_point now);

    // Ends a privilege whose heartbeat lapsed; true when it did.
    bool Expire(Clock::time_point now);

    // Ends any privilege (the camera went away).
    void Reset() {
        m_holder.reset();
        m_ccp = 0;
    }

    // The CCP value the peer reads: the held value.
    uint32_t Ccp() const { return m_ccp; }
    std::optional<Peer> Holder() const { return m_holder; }

    void SetHeartbeatTimeout(uint32_t ms) { m_timeoutMs = ms; }
    uint32_t HeartbeatTimeout() const { return m_timeoutMs; }
    void SetHeartbeatDisabled(bool off) { m_heartbeatDisabled = off; }
    // Time left before the privilege lapses, if one is held.
    std::optional<Clock::duration> TimeLeft(Clock::time_point now) const;

private:
    std::optional<Peer> m_holder;
    uint32_t m_ccp = 0;
    uint32_t m_timeoutMs;
    bool m_heartbeatDisabled = false;
    Clock::time_point m_last{};
};

}  // namespace camsim
