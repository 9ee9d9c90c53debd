#include "minimalsdk/DebugOutput.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Lumen {

void debugOutput(const char* format, ...) {
    char line[513];  // 511 characters, the line end and the zero
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, 512, format, ap);
    va_end(ap);
    if (n < 0) return;
    std::size_t len = std::strlen(line);
    line[len++] = '\n';
    const ssize_t w = ::write(2, line, len);
    (void)w;  // nowhere left to report a failing standard error
}

}  // namespace Lumen
