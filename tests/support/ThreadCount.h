#pragma once
// The threads of this process now (its tasks in /proc).

#include <dirent.h>

namespace rgtest {

inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace rgtest
