#pragma once
// The two clocks the benchmarks report from: the whole process's CPU time (user and system,
// every thread) and the monotonic wall clock, both in seconds.

#include <sys/resource.h>

#include <chrono>

namespace rgbench {

inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec * 1e-6;
}

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace rgbench
