#pragma once
// Runs of several producer builds taking turns, each in a process of its own (the benchmark
// itself, called again with "--one --cti PATH" and the options it passes on), R rounds over
// (A, B, A, B, ...) so that the builds meet the same load. Every line a run prints goes to
// stdout but its figures line ("TAG key=value ..."), which is collected by build, with the
// round it ran in ("round").

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"

namespace rgbench {

struct TurnResults {
    std::map<std::string, std::vector<Figures>> runs;  // by producer path
    bool failed = false;                               // a run ended with a non-zero status
};

inline TurnResults RunInTurns(const char* program, const std::vector<std::string>& ctis, int rounds,
                              const std::string& passedOn, const char* figuresTag) {
    TurnResults r;
    for (int round = 1; round <= rounds; ++round) {
        for (const std::string& cti : ctis) {
            const std::string cmd = std::string(program) + " --one --cti '" + cti + "'" + passedOn;
            FILE* out = popen(cmd.c_str(), "r");
            if (out == nullptr) {
                r.failed = true;
                return r;
            }
            char line[1024];
            Figures f;
            while (std::fgets(line, sizeof line, out) != nullptr) {
                if (std::strncmp(line, figuresTag, std::strlen(figuresTag)) == 0)
                    f = ParseFigures(line + std::strlen(figuresTag));
                else
                    std::fputs(line, stdout);
            }
            if (pclose(out) != 0) r.failed = true;
            std::fflush(stdout);
            if (f.empty()) continue;
            f["round"] = round;
            r.runs[cti].push_back(f);
        }
    }
    return r;
}

// The median over the rounds where both ran of a's figure `key` / b's: a load that drifts from
// round to round cancels out of it. 0 when no round has both.
inline double PairedRatio(const std::vector<Figures>& a, const std::vector<Figures>& b,
                          const char* key) {
    std::vector<double> q;
    for (const Figures& x : a)
        for (const Figures& y : b)
            if (x.at("round") == y.at("round") && y.at(key) > 0) q.push_back(x.at(key) / y.at(key));
    if (q.empty()) return 0;
    std::sort(q.begin(), q.end());
    const size_t n = q.size();
    return n % 2 ? q[n / 2] : (q[n / 2 - 1] + q[n / 2]) / 2;
}

}  // namespace rgbench
