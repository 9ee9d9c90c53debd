// Memory zeroed for receiving: every byte asked for reads back as zero, nothing around it is
// touched, whatever the size and alignment; fresh pages come in whole, without a page fault
// each.

#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ReceiveMemory.h"
#include "ResidentPages.h"

namespace {

TEST(ReceiveMemory, ZeroesExactlyTheRangeGiven) {
    constexpr std::size_t kGuard = 64;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095},
                                   std::size_t{3 * 4096 + 17}, std::size_t{1228800}}) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
            std::vector<unsigned char> block(kGuard + offset + size + kGuard, 0xAA);
            rg::ZeroForFrames(block.data() + kGuard + offset, size);
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(kGuard + offset);
            const auto last = first + static_cast<std::ptrdiff_t>(size);
            EXPECT_TRUE(std::all_of(first, last, [](unsigned char b) { return b == 0; }))
                << size << " bytes at offset " << offset;
            EXPECT_TRUE(
                std::all_of(block.begin(), first, [](unsigned char b) { return b == 0xAA; }))
                << size << " bytes at offset " << offset;
            EXPECT_TRUE(std::all_of(last, block.end(), [](unsigned char b) { return b == 0xAA; }))
                << size << " bytes at offset " << offset;
        }
    }
}

// Page faults this thread takes, in the kernel (a system call writing user memory) as in its
// own code; -1 from Read when they cannot be counted.
class PageFaultCount {
public:
    PageFaultCount() {
        perf_event_attr a{};
        a.type = PERF_TYPE_SOFTWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_SW_PAGE_FAULTS;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
        error_ = fd_ < 0 ? errno : 0;
    }
    ~PageFaultCount() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Error() const { return error_; }
    long long Read() const {
        std::uint64_t n = 0;
        return fd_ >= 0 && ::read(fd_, &n, sizeof n) == sizeof n ? static_cast<long long>(n) : -1;
    }

private:
    int fd_ = -1;
    int error_ = 0;
};

// A stream's buffers are tens of megabytes of fresh pages, made at every open. On a
// paravirtualised guest a page fault taken page by page costs many times the access itself:
// the kernel maps the pages in one go, and they are all in memory before the first frame.
TEST(ReceiveMemory, FreshPagesComeInWholeWithoutAFaultEach) {
    constexpr std::size_t kSize = std::size_t{33} << 20;
    void* area = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    const PageFaultCount faults;
    const long long before = faults.Read();
    rg::ZeroForFrames(area, kSize);
    const long long taken = faults.Read() - before;
    EXPECT_EQ(0, rgtest::PagesNotInMemory(area, kSize));
    ::munmap(area, kSize);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "page faults not counted: the sanitizer's shadow memory takes its own";
#endif
    if (before < 0)
        GTEST_SKIP() << "page faults cannot be counted here (perf_event_open: "
                     << std::strerror(faults.Error())
                     << "; root, or kernel.perf_event_paranoid at 1 or below, allows it)";
    const long long pages = static_cast<long long>(kSize / ::sysconf(_SC_PAGESIZE));
    EXPECT_LT(taken, pages / 100) << taken << " page faults for " << pages << " pages";
}

}  // namespace
