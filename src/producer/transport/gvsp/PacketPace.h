#pragma once
// How far apart the packets of a frame arrive, as the socket grabber's receive thread sees it,
// and the pause before its next receive that this pace allows.

#include <algorithm>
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

// Nanoseconds the receive thread may pause, the queue drained, before it receives again; 0:
// wait for the next packet instead. `toCome`: packets of the frame still to come; `capNs`: the
// longest pause (0 turns pausing off); `dueNs`: until the stream has a resend request or a
// time-out to serve.
//
// In the middle of a frame the pause lasts until all but the frame's last stretch is due, so
// that one wake-up takes many packets. Within the last stretch each pause lasts half of what
// is still due, so the thread is awake when the last packet comes yet wakes a few times rather
// than once per packet. No pause outlasts what the stream has due: a gap found before it is
// asked for when its hold-off ends, not a pause later, and a frame that waits for the answer
// is late by that much less.
inline uint64_t ReceivePauseNs(uint32_t toCome, uint64_t perPacketNs, uint64_t capNs,
                               uint64_t dueNs) {
    // A pause shorter than this costs about what it saves: the last packets are waited for.
    constexpr uint64_t kMinPauseNs = 100000;
    // The last stretch of a frame at the learnt pace: a camera may send in bursts ahead of
    // its average pace, and a sleeping thread wakes late; the last packet must not wait.
    constexpr uint64_t kLastStretchNs = 500000;
    // Within the last stretch, a pause shorter than this saves nothing.
    constexpr uint64_t kMinStretchPauseNs = 20000;
    // A timed wake-up costs the thread as much as several wake-ups by data (a timer is armed,
    // fires and is armed again), and a camera that sends its packets a few at a time wakes a
    // waiting thread once per few packets: a pause over fewer packets than this saves nothing
    // and holds back the packets it spans.
    constexpr uint64_t kMinPausePackets = 8;
    if (!capNs || !perPacketNs || toCome <= 1) return 0;
    const uint64_t restNs = static_cast<uint64_t>(toCome - 1) * perPacketNs;
    const uint64_t untilLastStretch =
        restNs >= kLastStretchNs + kMinPauseNs ? restNs - kLastStretchNs : restNs / 2;
    const uint64_t pause = std::min({untilLastStretch, capNs, dueNs});
    return pause >= std::max(kMinStretchPauseNs, kMinPausePackets * perPacketNs) ? pause : 0;
}

}  // namespace LxImp
