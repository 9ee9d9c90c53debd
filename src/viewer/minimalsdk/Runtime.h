#pragma once
// The runtime's initialise/terminate pair, counted per process, its option bits and version.
// At process exit a count that is not zero is reported on standard error.
#include <cstdint>

namespace Lumen {

// Option bits.
// Set by callers, cleared by the last LumenTerminate.
inline constexpr std::uint32_t kOptionActive = 0x1;
// The runtime never starts or stops GenICam logging.
inline constexpr std::uint32_t kOptionKeepGenICamLogging = 0x2;

// The first call initialises GenICam logging (unless kOptionKeepGenICamLogging is set or this
// runtime did it already) and enables the logger table. Never throws.
void LumenInitialize();
// The call that brings the count back to zero shuts logging down when asked to. Never throws.
void LumenTerminate(bool shutDownLogging);
[[nodiscard]] int lumenInitCount();

void setRuntimeOptions(std::uint32_t bits);
void clearRuntimeOptions(std::uint32_t bits);
[[nodiscard]] std::uint32_t runtimeOptions();
[[nodiscard]] bool testRuntimeOptions(std::uint32_t bits);  // all of them set

// Version 5.0.11.4711; each out-parameter may be null.
void runtimeVersion(unsigned* major, unsigned* minor, unsigned* subminor, unsigned* build);
[[nodiscard]] const char* runtimeVersionText();

}  // namespace Lumen
