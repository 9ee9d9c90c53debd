/*
 * Decides who may read or write and when a held privilege ends. WriteCcp takes, renews or releases
 * it, Touch restarts its timeout, and Expire drops it once that has run out. Time comes from the
 * caller, so nothing lapses until Expire is called.
 */
#include "Privilege.h"

#include "Protocol.h"
#include "Registers.h"

namespace camsim {

bool Privilege::MayRead(const Peer& p) const {
    return !m_holder || *m_holder == p || (m_ccp & reg::kCcpExclusive) == 0;
}

bool Privilege::MayWrite(const Peer& p) const {
    return m_holder && *m_holder == p;
}

uint16_t Privilege::WriteCcp(const Peer& p, uint32_t value, Clock::time_point now, bool* released) {
    if (released) *released = false;
    if (m_holder && !(*m_holder == p)) return kStatusAccessDenied;
    // The switchover bit is left out here, so a value with only that bit set releases the
    // privilege.
    uint32_t access = value & (reg::kCcpExclusive | reg::kCcpControl);
    if (access == 0) {
        if (m_holder && released) *released = true;
        m_holder.reset();
        m_ccp = 0;
        return kStatusSuccess;
    }
    // Exclusive access implies control access.
    m_ccp = (value & (reg::kCcpExclusive | reg::kCcpControl | reg::kCcpSwitchover)) |
            ((value & reg::kCcpExclusive) ? reg::kCcpControl : 0);
    m_holder = p;
    m_last = now;
    return kStatusSuccess;
}

void Privilege::Touch(const Peer& p, Clock::time_point now) {
    if (m_holder && *m_holder == p) m_last = now;
}

std::optional<Privilege::Clock::duration> Privilege::TimeLeft(Clock::time_point now) const {
    if (!m_holder || m_heartbeatDisabled) return std::nullopt;
    auto deadline = m_last + std::chrono::milliseconds(m_timeoutMs);
    // Never negative, and zero from the moment Expire would succeed, so a caller can use it as a
    // wait time.
    return deadline > now ? deadline - now : Clock::duration::zero();
}

bool Privilege::Expire(Clock::time_point now) {
    if (!m_holder || m_heartbeatDisabled) return false;
    if (now - m_last < std::chrono::milliseconds(m_timeoutMs)) return false;
    m_holder.reset();
    m_ccp = 0;
    return true;
}

}  // namespace camsim
