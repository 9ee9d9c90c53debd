#pragma once
// A test-case name for gtest from a case's description: letters and digits kept, the rest '_'.

#include <cctype>
#include <string>

inline std::string CaseName(const char* text) {
    std::string name = text;
    for (char& ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return name;
}
