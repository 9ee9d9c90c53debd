#pragma once
// The threads of this process now (its tasks in /proc), and the page faults they have taken.

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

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

// Minor page faults the threads of this process living now have taken, those in `excluded`
// (thread ids) aside: the producer's threads, when the consumer's are excluded.
inline long MinorFaultsOfThreadsBut(std::initializer_list<pid_t> excluded) {
    long sum = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        bool skip = tid <= 0;
        for (pid_t x : excluded)
            skip = skip || tid == x;
        if (skip) continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The name, in parentheses, may hold blanks: fields are counted from its end; the
        // first after it is field 3, minflt field 10.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        for (int k = 3; k <= 10 && fields >> field; ++k) {
        }
        sum += std::atol(field.c_str());
    }
    closedir(d);
    return sum;
}

}  // namespace rgtest
