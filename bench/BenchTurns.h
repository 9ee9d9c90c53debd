#pragma once
// Runs of several producer builds taking turns, each in a process of its own (the benchmark
// itself, called again with "--one --cti PATH" and the options it passes on), R rounds over
// (A, B, A, B, ...) so that the builds meet the same load. Every line a run prints goes to
// stdout but its figures line ("TAG key=value ..."), which is collected by build, with the
// round it ran in ("round").

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench/BenchFigures.h"

namespace rgbench {

// `s` as one word for the shell, whatever it holds.
inline std::string ShellWord(const std::string& s) {
    std::string word = "'";
    for (const char c : s)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// One of a benchmark's own options: "--NAME" alone sets a flag; "--NAME VALUE" sets an int, a
// double or a string, or adds to a list of strings (an option given again and again).
struct TurnOption {
    const char* name;
    std::variant<bool*, int*, double*, std::string*, std::vector<std::string>*> target;
};

// The command line of a benchmark whose builds take turns: "--cti PATH" (repeatable), "--rounds
// R", "--one" (a run of one build, as RunInTurns calls it) and the benchmark's own options, each
// into its target and passed on to every run as given. False on anything else, and on an option
// that wants a value and comes last.
struct TurnCommandLine {
    std::vector<std::string> ctis;
    int rounds = 1;
    bool one = false;
    std::string passedOn;  // the benchmark's own options as given, for RunInTurns

    bool Parse(int argc, char** argv, const std::vector<TurnOption>& own) {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--one") {
                one = true;
                continue;
            }
            const auto o = std::find_if(own.begin(), own.end(),
                                        [&](const TurnOption& x) { return a == x.name; });
            const bool mine = o != own.end();
            if (mine && std::holds_alternative<bool*>(o->target)) {
                *std::get<bool*>(o->target) = true;
                passedOn += " " + a;
                continue;
            }
            if ((!mine && a != "--cti" && a != "--rounds") || i + 1 >= argc) return false;
            const char* value = argv[++i];
            if (a == "--cti") {
                ctis.push_back(value);
            } else if (a == "--rounds") {
                rounds = std::atoi(value);
            } else {
                std::visit(SetFrom{value}, o->target);
                passedOn += " " + a + " " + ShellWord(value);
            }
        }
        return true;
    }

private:
    struct SetFrom {
        const char* value;
        void operator()(bool* x) const { *x = true; }
        void operator()(int* x) const { *x = std::atoi(value); }
        void operator()(double* x) const { *x = std::atof(value); }
        void operator()(std::string* x) const { *x = value; }
        void operator()(std::vector<std::string>* x) const { x->push_back(value); }
    };
};

struct TurnResults {
    std::map<std::string, std::vector<Figures>> runs;  // by producer path
    bool failed = false;                               // a run ended with a non-zero status
};

inline TurnResults RunInTurns(const char* program, const std::vector<std::string>& ctis, int rounds,
                              const std::string& passedOn, const char* figuresTag) {
    TurnResults r;
    for (int round = 1; round <= rounds; ++round) {
        for (const std::string& cti : ctis) {
            const std::string cmd =
                std::string(program) + " --one --cti " + ShellWord(cti) + passedOn;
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
