#pragma once
// Counters of grabprobe's report periods and the frame-id distance.
#include <chrono>
#include <cstdint>
#include <iomanip>
#include <ostream>

namespace grabprobe {

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct GrabStatistics {
    int64_t m_start = 0;
    int64_t m_last = 0;
    uint64_t m_grabbed = 0;
    uint64_t m_errors = 0;
    uint64_t m_bytes = 0;
    uint64_t m_missed = 0;

    void Reset() {
        m_start = m_last = NowNs();
        m_grabbed = m_errors = m_bytes = m_missed = 0;
    }
};

// "#grabbed: N, F fps, M MiB/s. E errors."
inline std::ostream& PrintStatistics(std::ostream& os, const GrabStatistics& s) {
    const double seconds = double(s.m_last - s.m_start) / 1e9;
    os << "#grabbed: " << s.m_grabbed << ", ";
    const auto precision = os.precision(2);
    os << std::fixed;
    if (seconds > 0)
        os << double(s.m_grabbed) / seconds << " fps, " << double(s.m_bytes) / 1048576.0 / seconds
           << " MiB/s. ";
    os << s.m_errors << " errors.";
    os.precision(precision);
    return os;
}

// "#missed: M frames." Frames the camera sent that never arrived, from the gaps in the frame ids.
inline std::ostream& PrintMissed(std::ostream& os, const GrabStatistics& s) {
    return os << "#missed: " << s.m_missed << " frames.";
}

struct SplitTime {
    int64_t m_hours, m_minutes, m_seconds;
};

inline SplitTime SplitDuration(int64_t ns) {
    SplitTime t{};
    t.m_hours = ns / 3600000000000LL;
    ns -= t.m_hours * 3600000000000LL;
    t.m_minutes = ns / 60000000000LL;
    ns -= t.m_minutes * 60000000000LL;
    t.m_seconds = ns / 1000000000LL;
    return t;
}

inline std::ostream& PrintDuration(std::ostream& os, int64_t ns) {
    const SplitTime t = SplitDuration(ns);
    return os << t.m_hours << "h " << t.m_minutes << "m " << t.m_seconds << "s";
}

}  // namespace grabprobe
