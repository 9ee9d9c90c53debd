#pragma once
// Runs of several producer builds taking turns, each in a process of its own (the benchmark
// itself, called again with "--one --cti PATH" and the options it passes on), R rounds over
// (A, B, A, B, ...) so that the builds meet the same load. Every line a run prints goes to
// stdout but its figures line ("TAG key=value ..."), which is collected by build.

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
            if (!f.empty()) r.runs[cti].push_back(f);
        }
    }
    return r;
}

}  // namespace rgbench
