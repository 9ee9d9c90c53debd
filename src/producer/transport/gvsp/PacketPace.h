#pragma once
// How far apart the packets of a frame arrive, as the socket grabber's receive thread sees it:
// what it sizes its pause before the next receive by.

#include <cstdint>

namespace LxImp {

// Learnt from spans that begin and end with the receive queue found empty: the packets
// taken in between arrived in between. A span tells the pace once it holds enough packets
// to say more about the wire than about one gap of the camera's. A thread that wakes for every
// few packets (because the pace it knows is too fast to pause for) adds its spans up until
// they do, so a pace learnt during a burst is unlearnt within a few frames. A faster pace is
// followed at once and a slower one slowly, so that a pause rather ends early than late.
class PacketPace {
public:
    // `count` packets were taken from the queue.
    void Took(uint32_t count) { m_taken += count; }

    // The queue was found empty at `nowNs`. `inFrame`: packets of a frame are still to come; a
    // span does not reach across the gap between frames.
    void Drained(uint64_t nowNs, bool inFrame) {
        if (m_from && m_taken >= kMinSample && nowNs > m_from) {
            const uint64_t sample = (nowNs - m_from) / m_taken;
            m_perPacketNs = !m_perPacketNs || sample < m_perPacketNs
                                ? sample
                                : (m_perPacketNs * 7 + sample) / 8;
            m_from = 0;
        }
        if (!inFrame) {
            m_from = 0;
        } else if (!m_from) {
            m_from = nowNs;
            m_taken = 0;
        }
    }

    // A wait ended without data: what was taken before does not tell the pace after it.
    void Interrupted() { m_from = 0; }

    // Nanoseconds between two packets; 0 until a span told it.
    uint64_t PerPacketNs() const { return m_perPacketNs; }

private:
    // Packets a span must hold to tell the pace.
    static constexpr uint32_t kMinSample = 16;

    uint64_t m_perPacketNs = 0;
    uint64_t m_from = 0;   // when the current span began (0: none is open)
    uint32_t m_taken = 0;  // packets taken since then
};

}  // namespace LxImp
