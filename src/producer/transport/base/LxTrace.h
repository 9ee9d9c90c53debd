#pragma once
// The transport library's own trace: gated by category bits (LXAPI_TRACE_FLAGS) and a level
// (LXAPI_TRACE_LEVEL), both read once when the library is loaded. Each line goes to stderr in
// one write, so lines of several threads never interleave.

#include "transport/base/LxStatus.h"

#include <cstdint>

// Categories.
constexpr uint32_t LX_TRACE_OS = 0x01;  // sockets, adapters, status texts, threads, timers
constexpr uint32_t LX_TRACE_DISCOVERY = 0x02;
constexpr uint32_t LX_TRACE_CONTROL = 0x04;  // control channel and GVCP codecs
constexpr uint32_t LX_TRACE_STREAM = 0x08;   // stream grabbers
constexpr uint32_t LX_TRACE_MESSAGE = 0x10;  // message channel listener

// Grades: a message is written when the level reaches its grade.
constexpr int LX_GRADE_FAILURE = 2;
constexpr int LX_GRADE_WARNING = 3;
constexpr int LX_GRADE_INFO = 4;
constexpr int LX_GRADE_DETAIL = 5;

struct LxTraceGate {
    uint32_t flags = 0;
    int32_t level = 0;
    bool Enabled(uint32_t category, int grade) const {
        return (flags & category) != 0 && level >= grade;
    }
};

// The process-wide gate, read from the environment when the library is loaded.
const LxTraceGate& LxTraceSettings();

// getenv(name) read as a C integer (decimal, 0x hexadecimal, 0 octal; see
// rg::ReadEnvironmentInt32); the default when the variable is missing or is not a number.
int32_t LxReadTraceSetting(const char* name, int32_t defaultValue);

// Formats one line (cut at 511 characters) and writes it to stderr with its line break.
void LxTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define LX_TRACE(category, grade, ...)                                            \
    do {                                                                          \
        if (LxTraceSettings().Enabled((category), (grade))) LxTrace(__VA_ARGS__); \
    } while (0)

// Traces a failed system call at failure grade as format(Windows number, system text) and
// answers its status.
LxStatus LxTraceErrno(uint32_t category, const char* format, int err)
    __attribute__((format(printf, 2, 0)));
