#pragma once
// The runtime's messages for a developer: one write(2) per line to standard error, each text
// cut to 511 characters and followed by a line end.
namespace Lumen {

void debugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Lumen
