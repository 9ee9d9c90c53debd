#pragma once
// Memory that frames are received into, converted into and read from.

#include <cstddef>

namespace rg {

// Zeroes `size` bytes at `memory` so that every page is in memory and each first access is
// paid now, not while frames pour in. The kernel first maps every whole page in one call,
// without a page fault per page; then the pages are zeroed both ways they will be reached: by
// the kernel (a read from /dev/zero), as a receive into them writes, and by this process (a
// memset), as a conversion writes them and a consumer reads them. On a paravirtualised guest
// a page fault taken page by page, the first access of a page by the kernel and the first by
// the process each cost many times a later access, whichever came before: a receive thread
// copying into memory only the process had written fell behind the camera for the first tens
// of milliseconds and its socket dropped packets; a conversion into buffers only the kernel
// had written took 20-50 ms a frame instead of a few, and four cameras lost frames for want
// of a free buffer. Faulting the pages in one by one doubled the CPU time of the zeroing.
void ZeroForFrames(void* memory, std::size_t size);

// Has the kernel map every whole page of `size` bytes at `memory` for writing, in one call, so
// that no page fault is taken page by page; the contents stay as they are. Best effort: a
// kernel without the request (before Linux 5.14), or memory it cannot map, leaves the pages
// to their first access.
void MapWholePages(void* memory, std::size_t size);

}  // namespace rg
