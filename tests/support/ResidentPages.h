#pragma once
// How many whole pages of an area are not in memory. A frame buffer handed out with pages
// still to be faulted in makes the first frames written into it wait for a fault per page,
// and the frames behind them are lost.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rgtest {

// -1 when the kernel cannot tell.
inline long PagesNotInMemory(const void* area, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(area) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(area) + bytes) & ~(page - 1);
    if (end <= first) return 0;
    std::vector<unsigned char> resident((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) return -1;
    return static_cast<long>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); }));
}

// Bytes of this process in memory; -1 when /proc cannot tell.
inline long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = -1;
    if (!(statm >> size >> resident)) return -1;
    return resident * static_cast<long long>(::sysconf(_SC_PAGESIZE));
}

}  // namespace rgtest
