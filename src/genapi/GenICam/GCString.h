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
    gcstring(const char* s) : s_(s ? s : "") {}
    gcstring(const char* s, size_t n) : s_(s, n) {}
    gcstring(const std::string& s) : s_(s) {}
    gcstring(std::string&& s) : s_(std::move(s)) {}
    gcstring(std::string_view s) : s_(s) {}
    gcstring(size_t count, char ch) : s_(count, ch) {}

    const char* c_str() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    const std::string& str() const { return s_; }
    std::string& str() { return s_; }
    size_t length() const { return s_.length(); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void clear() { s_.clear(); }
    size_t find(const gcstring& what, size_t pos = 0) const { return s_.find(what.s_, pos); }
    size_t find(char ch, size_t pos = 0) const { return s_.find(ch, pos); }
    gcstring substr(size_t pos = 0, size_t n = npos) const { return s_.substr(pos, n); }
    int compare(const gcstring& o) const { return s_.compare(o.s_); }

    gcstring& operator+=(const gcstring& o) { s_ += o.s_; return *this; }
    gcstring& operator+=(const char* o) { s_ += (o ? o : ""); return *this; }
    gcstring& operator+=(char c) { s_ += c; return *this; }

    friend gcstring operator+(const gcstring& a, const gcstring& b) { return gcstring(a.s_ + b.s_); }
    friend gcstring operator+(const gcstring& a, const char* b) { return gcstring(a.s_ + (b ? b : "")); }
    friend gcstring operator+(const char* a, const gcstring& b) { return gcstring((a ? a : "") + b.s_); }
    friend bool operator==(const gcstring& a, const gcstring& b) { return a.s_ == b.s_; }
    friend bool operator==(const gcstring& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend bool operator!=(const gcstring& a, const gcstring& b) { return a.s_ != b.s_; }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.s_ < b.s_; }
    friend std::ostream& operator<<(std::ostream& os, const gcstring& s) { return os << s.s_; }

private:
    std::string s_;
};

using gcstring_vector = std::vector<gcstring>;

} // namespace GenICam
