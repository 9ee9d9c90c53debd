/*
 * Wraps a std::string for callers that pass and expect const char*. A null pointer given to the
 * one-argument constructor, to appending, joining or comparing counts as the empty string. Sizes
 * and positions count bytes, not characters. Pointers from c_str() or the conversion operator last
 * until the string is changed or destroyed.
 */
#pragma once
// GenICam string: a thin wrapper over std::string that also converts to const char*,
// the shape the consumer code and the feature tree expect. Texts are UTF-8.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace GenICam {

class gcstring {
public:
    static constexpr size_t npos = std::string::npos;
    gcstring() = default;
    gcstring(const char* s) : m_s(s ? s : "") {}
    // There is no null check here: s must point to n readable bytes. Zero bytes among them are
    // kept, whereas the constructor above stops at the first one.
    gcstring(const char* s, size_t n) : m_s(s, n) {}
    gcstring(const std::string& s) : m_s(s) {}
    gcstring(std::string&& s) : m_s(std::move(s)) {}
    gcstring(std::string_view s) : m_s(s) {}
    gcstring(size_t count, char ch) : m_s(count, ch) {}

    const char* c_str() const { return m_s.c_str(); }
    // Lets a gcstring go straight into C-style parameters; code that reads it that way sees
    // nothing after an embedded zero byte.
    operator const char*() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }
    size_t length() const { return m_s.length(); }
    size_t size() const { return m_s.size(); }
    bool empty() const { return m_s.empty(); }
    void clear() { m_s.clear(); }
    size_t find(const gcstring& what, size_t pos = 0) const { return m_s.find(what.m_s, pos); }
    size_t find(char ch, size_t pos = 0) const { return m_s.find(ch, pos); }
    // Throws std::out_of_range if pos is greater than size(); pos equal to size() gives an empty
    // string.
    gcstring substr(size_t pos = 0, size_t n = npos) const { return m_s.substr(pos, n); }
    int compare(const gcstring& o) const { return m_s.compare(o.m_s); }

    gcstring& operator+=(const gcstring& o) {
        m_s += o.m_s;
        return *this;
    }
    gcstring& operator+=(const char* o) {
        m_s += (o ? o : "");
        return *this;
    }
    gcstring& operator+=(char c) {
        m_s += c;
        return *this;
    }

    friend gcstring operator+(const gcstring& a, const gcstring& b) {
        return gcstring(a.m_s + b.m_s);
    }
    friend gcstring operator+(const gcstring& a, const char* b) {
        return gcstring(a.m_s + (b ? b : ""));
    }
    friend gcstring operator+(const char* a, const gcstring& b) {
        return gcstring((a ? a : "") + b.m_s);
    }
    friend bool operator==(const gcstring& a, const gcstring& b) { return a.m_s == b.m_s; }
    // Compares the text with a literal without building a temporary gcstring; a null b equals an
    // empty string.
    friend bool operator==(const gcstring& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator!=(const gcstring& a, const gcstring& b) { return a.m_s != b.m_s; }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    // Without this overload, a < b would still compile through the const char* conversion, but
    // would compare addresses instead of text.
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.m_s < b.m_s; }
    friend std::ostream& operator<<(std::ostream& os, const gcstring& s) { return os << s.m_s; }

private:
    std::string m_s;
};

using gcstring_vector = std::vector<gcstring>;

}  // namespace GenICam
