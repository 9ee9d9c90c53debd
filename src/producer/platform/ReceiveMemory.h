#pragma once
// Memory that frames are received into, converted into and read from.

#include <cstddef>

namespace rg {

// Zeroes `size` bytes at `memory` both ways they will be reached: by the kernel (a read from
// /dev/zero), as a receive into them writes, and by this process (a memset), as a conversion
// writes them and a consumer reads them. Every page is then in memory and each first access is
// paid now, not while frames pour in. On a paravirtualised guest the first access of a page
// by the kernel and the first by the process each cost many times a later one, whichever came
// before: a receive thread copying into memory only the process had written fell behind the
// camera for the first tens of milliseconds and its socket dropped packets; a conversion into
// buffers only the kernel had written took 20-50 ms a frame instead of a few, and four
// cameras lost frames for want of a free buffer.
void ZeroForFrames(void* memory, std::size_t size);

}  // namespace rg
