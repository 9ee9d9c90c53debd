/*
 * Formats trace lines and writes them to stderr, behind one gate of category bits and a level. The
 * gate is a function-local static, so a caller that runs during the static initialisation of
 * another source file still finds it built.
 */
#include "transport/base/LxTrace.h"

#include "platform/EnvironmentSetting.h"
#include "transport/base/LxSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

int32_t LxReadTraceSetting(const char* name, int32_t defaultValue) {
    return rg::ReadEnvironmentInt32(name, defaultValue);
}

const LxTraceGate& LxTraceSettings() {
    static const LxTraceGate gate{
        static_cast<uint32_t>(
            LxReadTraceSetting(LxSettings::kTraceFlagsVariable, LxSettings::kTraceFlagsDefault)),
        LxReadTraceSetting(LxSettings::kTraceLevelVariable, LxSettings::kTraceLevelDefault)};
    return gate;
}

namespace {
// Reads the switches while the library loads, before any of its code runs.
[[maybe_unused]] const LxTraceGate& g_loadTimeGate = LxTraceSettings();
}  // namespace

void LxTrace(const char* format, ...) {
    char line[513];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, 512, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf answers the untruncated length: a text of 600 characters gives len 511, and the
    // line break lands in line[511], over the NUL.
    size_t len = static_cast<size_t>(n) < 511 ? static_cast<size_t>(n) : 511;
    line[len++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
}

LxStatus LxTraceErrno(uint32_t category, const char* format, int err) {
    if (LxTraceSettings().Enabled(category, LX_GRADE_FAILURE)) {
        char text[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // callers' formats are checked at their call
        // Relies on the GNU strerror_r, which answers a pointer to the text and may leave the
        // buffer unused.
        LxTrace(format, static_cast<int>(ErrnoToWin32(err)), strerror_r(err, text, sizeof text));
#pragma GCC diagnostic pop
    }
    return MapErrno(err);
}
