#pragma once
// Memory that frames are received into, converted into and read from.

#include <cstddef>

namespace rg {

// Zeroes `size` bytes at `memory` so that every page is in memory and each first access is
// paid now, not while frames pour in. The kernel first maps every whole page in one call
// (MapWholePages); then the pages are zeroed both ways they will be reached: by the kernel (a
// read from /dev/zero), as a receive into them writes, and by this process (a memset), as a
// conversion writes them and a consumer reads them. On a paravirtualised guest a page fault,
// the first access of a page by the kernel and the first by the process each cost many times
// a later access, whichever came before: a receive thread copying into memory only the
// process has written falls behind the camera for the first tens of milliseconds and its
// socket drops packets; a conversion into buffers only the kernel has written takes 20-50 ms
// a frame instead of a few, and four cameras lose frames for want of a free buffer. Taking a
// page fault per page instead of mapping them in one call costs the zeroing about a fifth
// more CPU time for the frame buffers alone, and about twice as much with eight consumer
// buffers beside them (bench/stream_open, its fault/page way).
void ZeroForFrames(void* memory, std::size_t size);

// Zeroes `size` bytes at `memory` that the kernel never receives into (a consumer buffer that
// a conversion writes and the consumer reads): every whole page mapped in one call, then
// each page written once, by this process. The kernel's first write, which ZeroForFrames also
// pays, would be spent on a page no receive ever reaches.
void ZeroForConversion(void* memory, std::size_t size);

// Has later forks of this process leave the mapping of `size` bytes at `memory` (page-aligned,
// made with mmap) out of the child. False when the kernel refused the advice.
bool KeepFromForkedChildren(void* memory, std::size_t size);

// Memory of `size` bytes for a buffer, and its return. From the C library's heap, frame-size
// blocks stay resident after they are freed (its threshold for blocks mapped on their own rises
// to the largest one freed, and the heap keeps what it served below it): tens of megabytes held
// by the process that loaded the producer after its stream is closed. Trimming that heap
// instead would reach into memory the process, not the producer, owns. So the memory is pages
// of its own, from the kernel: FreeBufferPages hands them to the BufferPageHold, which keeps
// them for a reopen of the same size for a few seconds and then gives them back.
// AllocateBufferPages takes such held memory when there is some of that size (`*fresh` false:
// its pages are in memory, their contents as the buffer before left them), else fresh pages
// (`*fresh` true: zeroed but not yet in memory). It throws std::bad_alloc when the kernel has
// none; FreeBufferPages takes the size given to AllocateBufferPages.
//
// A forked child does not get this memory. The consumer's process may fork at any moment, and
// the child shares each private mapping of the process copy-on-write: while the child lives,
// the next write to each shared page copies it first, a page fault each (and one each after the
// child has ended, for the write protection the fork left). On a paravirtualised guest such a
// fault costs 60-190 microseconds: a receive thread writing frames into the frame buffers after
// a fork pays it for every page (300 of a 640 x 480 frame) and falls behind the camera for a
// second or two, its socket dropping packets; a conversion into the consumer's buffers pays it
// for 1,050 pages a frame. The stream's own memory (frame buffers, receive areas) is of no use
// to a child, where the producer's threads and modules are not. A buffer whose frames the
// consumer reads is another matter: a child may read the frames its parent got (to save one,
// say), so `inChildren` memory stays in children, as the consumer's own memory does, whether the
// producer allocated it (DSAllocAndAnnounceBuffer) or the consumer announced it; a consumer that
// forks often while it streams keeps such memory out of its children itself or spawns them.
// Where the kernel refuses the advice, a child shares the memory as any other.
void* AllocateBufferPages(std::size_t size, bool* fresh = nullptr, bool inChildren = false);
void FreeBufferPages(void* memory, std::size_t size);

// The datagram areas of one receive thread: buffer pages (AllocateBufferPages), their first
// access by the kernel and the process paid when they are fresh (ZeroForFrames), freed with the
// object. Throws std::bad_alloc.
class ReceiveArea {
public:
    explicit ReceiveArea(std::size_t size);
    ~ReceiveArea();
    ReceiveArea(const ReceiveArea&) = delete;
    ReceiveArea& operator=(const ReceiveArea&) = delete;
    unsigned char* Data() const { return m_memory; }
    std::size_t Size() const { return m_size; }

private:
    std::size_t m_size;
    unsigned char* m_memory;
};

// Fresh mappings AllocateBufferPages has made since the process began (tests, benchmarks).
unsigned long long FreshBufferMappings();

// Has the kernel map every whole page of `size` bytes at `memory` for writing, in one call, so
// that no page fault is taken page by page; the contents stay as they are. Best effort: a
// kernel without the request (before Linux 5.14), or memory it cannot map, leaves the pages
// to their first access.
void MapWholePages(void* memory, std::size_t size);

}  // namespace rg
