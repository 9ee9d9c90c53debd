/*
 * Reads the whole of /proc/self/status into a string and scans it line by line for the tracer's
 * pid. The parsing is apart from the reading, so it works on any text; a file that cannot be
 * opened counts as no debugger.
 */
#include "DebuggerPresent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace rg {

bool TracerNamedIn(std::string_view statusText) {
    constexpr std::string_view key = "TracerPid:";
    size_t at = 0;
    while (at < statusText.size()) {
        const size_t end = statusText.find('\n', at);
        const size_t length = end == std::string_view::npos ? std::string_view::npos : end - at;
        const std::string_view line = statusText.substr(at, length);
        if (line.substr(0, key.size()) == key) {
            // The copy supplies the terminating null that strtol needs and a string_view lacks.
            // strtol skips the tab, so "TracerPid:\t0" gives false and "TracerPid:\t812" true.
            const std::string value(line.substr(key.size()));
            return std::strtol(value.c_str(), nullptr, 10) != 0;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

bool IsDebuggerPresent() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return TracerNamedIn(text);
}

}  // namespace rg
