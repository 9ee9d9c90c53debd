#pragma once
// The figures a benchmark run prints on its last line, "TAG key=value ...", read back by the
// process that ran it to compare runs.

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace rgbench {

using Figures = std::map<std::string, double>;

inline Figures ParseFigures(const char* text) {
    Figures f;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) f[pair.substr(0, eq)] = std::atof(pair.c_str() + eq + 1);
    }
    return f;
}

}  // namespace rgbench
