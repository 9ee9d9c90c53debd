/*
 * Converts numbers to and from the text forms shown to users. Integers can appear as decimal,
 * hexadecimal or as byte fields with separators, and ParseInt reads these forms back by trying
 * plain numbers first. Floats are formatted with a chosen notation and precision, falling back to
 * the shortest exact form. The parsers report bad text by returning false and do not throw.
 */
#include "engine/StringConv.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/NodeBase.h"

namespace GenApi::Engine::Text {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank or empty text has no first character to keep; without this test substr would throw.
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string FormatInt(int64_t v, ERepresentation r) {
    char buf[64];
    // The unsigned copy makes the shifts below bring in zeros for negative values.
    const auto u = static_cast<uint64_t>(v);
    switch (r) {
        case HexNumber:
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(u));
            return buf;
        case IPV4Address:
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(u >> 24 & 0xff),
                          unsigned(u >> 16 & 0xff), unsigned(u >> 8 & 0xff), unsigned(u & 0xff));
            return buf;
        case MACAddress:
            std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x",
                          unsigned(u >> 40 & 0xff), unsigned(u >> 32 & 0xff),
                          unsigned(u >> 24 & 0xff), unsigned(u >> 16 & 0xff),
                          unsigned(u >> 8 & 0xff), unsigned(u & 0xff));
            return buf;
        default:
            return std::to_string(v);
    }
}

namespace {
// Fields of a dotted or colon form: count fields, each within max, in the given base.
bool ParseFields(const std::string& s, char sep, int count, int base, unsigned max, uint64_t& out) {
    uint64_t v = 0;
    int fields = 0;
    size_t pos = 0;
    while (fields < count) {
        size_t end = s.find(sep, pos);
        if (end == std::string::npos) end = s.size();
        // Rejects empty fields, as in "1..2", and ones longer than three characters.
        if (end == pos || end - pos > 3) return false;
        unsigned f = 0;
        auto [p, ec] = std::from_chars(s.data() + pos, s.data() + end, f, base);
        // The pointer test catches trailing junk such as "1x", where from_chars succeeds after the
        // first digit.
        if (ec != std::errc() || p != s.data() + end || f > max) return false;
        // Earlier fields move up one byte, so the fields 1 and 2 give 0x0102.
        v = (v << 8) | f;
        ++fields;
        pos = end + 1;
        if (end == s.size()) break;
    }
    // Too few fields fail here, and so does text left over after the last one.
    if (fields != count || pos < s.size()) return false;
    out = v;
    return true;
}

// A decimal text must fit int64: 2^63 must not come back as -2^63. Hexadecimal may fill all
// 64 bits, as register values do.
bool FitsInt64(std::string_view s) {
    // from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return true;
    int64_t d = 0;
    return std::from_chars(s.data(), s.data() + s.size(), d).ec != std::errc::result_out_of_range;
}
}  // namespace

bool ParseInt(const std::string& raw, int64_t& v) {
    const std::string s = Trim(raw);
    // Text that Linker::ParseInt accepts is settled here: if it does not fit, the separator forms
    // are not tried. v may already be overwritten when false is returned.
    if (Linker::ParseInt(s, v)) return FitsInt64(s);
    uint64_t u = 0;
    if (s.find('.') != std::string::npos && ParseFields(s, '.', 4, 10, 255, u)) {
        v = static_cast<int64_t>(u);
        return true;
    }
    // The six hexadecimal fields may be separated by colons or by dashes, but not by a mixture.
    for (char sep : {':', '-'})
        if (s.find(sep) != std::string::npos && ParseFields(s, sep, 6, 16, 255, u)) {
            v = static_cast<int64_t>(u);
            return true;
        }
    return false;
}

std::string FormatFloat(double v, EDisplayNotation n, int64_t precision) {
    // A negative precision selects six. The upper limit is what keeps the fixed form within the
    // buffer.
    if (precision < 0) precision = 6;
    if (precision > 30) precision = 30;
    // Room for the widest fixed form: 309 integer digits, sign, point and 30 decimals.
    char buf[400];
    const int p = static_cast<int>(precision);
    std::to_chars_result r;
    if (n == fnFixed)
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, p);
    else if (n == fnScientific)
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, p);
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
    if (r.ec != std::errc()) return FormatFloatExact(v);
    return std::string(buf, r.ptr);
}

std::string FormatFloatExact(double v) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // which fits easily in 64 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool ParseFloat(const std::string& s, double& v) {
    return Linker::ParseFloat(s, v);
}

}  // namespace GenApi::Engine::Text
