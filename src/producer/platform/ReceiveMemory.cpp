/*
 * Hands out page-granular buffer memory, from the BufferPageHold when it has some and from mmap
 * otherwise, and takes it back the same way. Fresh pages can then be mapped and zeroed ahead of
 * use, which ReceiveArea does in its constructor; held pages skip that and keep their old
 * contents.
 */
#include "platform/ReceiveMemory.h"

#include "platform/BufferPageHold.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace rg {

void MapWholePages(void* memory, std::size_t size) {
    auto* p = static_cast<unsigned char*>(memory);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // A sysconf failure of -1 turns into an all-ones value here, which the power-of-two test
    // rejects; the masks below depend on that test.
    if (page == 0 || (page & (page - 1)) != 0) return;
    // Rounds the start up and the end down, so only pages wholly inside the range are asked for.
    // With 4096-byte pages, 0x1800 and size 0x3000 give 0x2000 to 0x4000, two pages.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
    if (end <= begin) return;
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

bool KeepFromForkedChildren(void* memory, std::size_t size) {
    return ::madvise(memory, size, MADV_DONTFORK) == 0;
}

namespace {
std::atomic<unsigned long long> g_freshMappings{0};
}  // namespace

void* AllocateBufferPages(std::size_t size, bool* fresh, bool inChildren) {
    // A mapping is never empty: a buffer of no bytes still gets an address of its own.
    const std::size_t mapped = size > 0 ? size : 1;
    // Held memory was kept out of children when it was put into the hold.
    void* held =
        BufferPageHold::InstanceAlive() ? BufferPageHold::Instance().Take(mapped) : nullptr;
    if (held != nullptr) {
        if (fresh != nullptr) *fresh = false;
        // Undoes the fork exclusion that held memory carries, because this caller wants children
        // to see the buffer.
        if (inChildren) (void)::madvise(held, mapped, MADV_DOFORK);
        return held;
    }
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    // Relaxed order is enough: the number is only a count and publishes no other data.
    g_freshMappings.fetch_add(1, std::memory_order_relaxed);
    if (!inChildren) (void)KeepFromForkedChildren(memory, mapped);
    if (fresh != nullptr) *fresh = true;
    return memory;
}

void FreeBufferPages(void* memory, std::size_t size) {
    if (memory == nullptr) return;
    // Size 0 becomes 1 just as in AllocateBufferPages, so the hold and munmap see the length that
    // was really mapped. Once the hold is gone, the pages go straight back to the kernel.
    if (BufferPageHold::InstanceAlive())
        BufferPageHold::Instance().Keep(memory, size > 0 ? size : 1);
    else
        (void)::munmap(memory, size > 0 ? size : 1);
}

ReceiveArea::ReceiveArea(std::size_t size) : m_size(size) {
    bool fresh = false;
    m_memory = static_cast<unsigned char*>(AllocateBufferPages(m_size, &fresh));
    if (fresh) ZeroForFrames(m_memory, m_size);
}

ReceiveArea::~ReceiveArea() {
    FreeBufferPages(m_memory, m_size);
}

unsigned long long FreshBufferMappings() {
    return g_freshMappings.load(std::memory_order_relaxed);
}

void ZeroForFrames(void* memory, std::size_t size) {
    auto* p = static_cast<unsigned char*>(memory);
    MapWholePages(p, size);
    // By the kernel, the way a receive writes the pages...
    std::size_t done = 0;
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (done < size) {
            // A read may return less than asked, so the loop goes on from `done`. End of file or
            // an error other than EINTR ends it early without harm to the result, since the memset
            // below covers the whole range again.
            const ssize_t n = ::read(fd, p + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(fd);
    }
    // ...and by this process, whose own first access of each page costs apart from the kernel's.
    std::memset(p, 0, size);
}

void ZeroForConversion(void* memory, std::size_t size) {
    MapWholePages(memory, size);
    std::memset(memory, 0, size);
}

}  // namespace rg
