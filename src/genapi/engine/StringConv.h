#pragma once
// Text forms of values: integers by representation, floats by notation and precision, always
// in the "C" locale whatever the process locale is.
#include <cstdint>
#include <string>

#include "GenApi/Types.h"

namespace GenApi::Engine::Text {

std::string FormatInt(int64_t v, ERepresentation r);
// Accepts decimal, 0x hexadecimal, dotted IPv4 and MAC (':' or '-') forms.
bool ParseInt(const std::string& s, int64_t& v);
std::string FormatFloat(double v, EDisplayNotation n, int64_t precision);
// Shortest text that reads back as exactly the same double.
std::string FormatFloatExact(double v);
bool ParseFloat(const std::string& s, double& v);
std::string Trim(const std::string& s);

}  // namespace GenApi::Engine::Text
