#pragma once
// Memory that the kernel will write received datagrams into.

#include <cstddef>

namespace rg {

// Zeroes `size` bytes at `memory` by having the kernel write them (a read from /dev/zero),
// as a receive into them will, so that every page is in memory and the kernel's own first
// write to it is paid now, not while a frame pours in. On a paravirtualised guest that first
// write is many times dearer than a later one even for pages this process has written: a
// receive thread copying into fresh memory then falls behind the camera for the first tens of
// milliseconds and its socket drops packets. Falls back to a plain memset.
void ZeroForReceive(void* memory, std::size_t size);

}  // namespace rg
