#pragma once
// Lost frames from consecutive frame ids.
#include <cstdint>

namespace grabprobe {

// Frames from `last` to `id`. Ids of 16 bits count 1 to 65535 and wrap to 1, so there a smaller
// id is a wrap (and an equal one a full turn); 64-bit ids do not wrap, so a smaller one is a
// restart of the count and no frame is taken as lost.
inline uint64_t FrameIdDistance(uint64_t id, uint64_t last, bool sixteenBitIds) {
    if (id > last) return id - last;
    if (sixteenBitIds) return id - last + 0xFFFF;
    return 1;
}

// Frames missing between consecutive ids. Ids above 16 bits mark a camera with 64-bit ids, whose
// ids never wrap; until one is seen the ids are taken as 16-bit ones.
class FrameGapCounter {
public:
    // Missed frames before `id`; 0 for the first id and after Forget().
    uint64_t Add(uint64_t id) {
        if (id > 0xFFFF) m_wideIds = true;
        uint64_t missed = 0;
        if (m_last != 0) {
            const uint64_t d = FrameIdDistance(id, m_last, !m_wideIds);
            if (d > 1) missed = d - 1;
        }
        m_last = id;
        return missed;
    }
    // After a failed result: the next id is not tested for a gap.
    void Forget(uint64_t id = 0) { m_last = id; }

private:
    uint64_t m_last = 0;
    bool m_wideIds = false;
};

}  // namespace grabprobe
