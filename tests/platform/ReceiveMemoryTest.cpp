// Memory zeroed for receiving: every byte asked for reads back as zero, nothing around it is
// touched, whatever the size and alignment; fresh pages come in whole, without a page fault
// each. Buffer memory stays out of forked children, so that the parent's writes to it cost no
// page fault while a child lives; the consumer's own memory is left to its children.

#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HoldVariable.h"
#include "platform/BufferPageHold.h"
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

// Whether `size` bytes at `memory` (page-aligned) are mapped in the calling process.
bool Mapped(void* memory, std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    return ::mincore(memory, size, resident.data()) == 0;
}

// A child forked at construction that tells whether a range is mapped in it, then lives until
// the object goes (the parent writes meanwhile). Only system calls run in the child.
class LivingChild {
public:
    LivingChild(void* memory, std::size_t size) {
        int answer[2], release[2];
        if (::pipe(answer) != 0) return;
        if (::pipe(release) != 0) {
            ::close(answer[0]);
            ::close(answer[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(answer[0]);
            ::close(release[1]);
            const char mapped = Mapped(memory, size) ? 'y' : 'n';
            (void)!::write(answer[1], &mapped, 1);
            char end = 0;
            while (::read(release[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(release[0]);
        m_release = release[1];
        if (m_pid < 0 || ::read(answer[0], &m_said, 1) != 1) m_said = 0;
        ::close(answer[0]);
    }
    ~LivingChild() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    LivingChild(const LivingChild&) = delete;
    LivingChild& operator=(const LivingChild&) = delete;
    bool Answered() const { return m_said != 0; }
    bool HasTheRange() const { return m_said == 'y'; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    char m_said = 0;
};

// The consumer's process forks while the producer's threads write frames into buffer memory:
// a child that shared the memory would cost the parent a page fault per page written (a
// hundred microseconds and more each on a paravirtualised guest), and the stream its frames.
// Buffer memory (fresh, taken back from the hold, in the hold, a receive area) is not in a
// child, and the parent writes every page of it while the child lives without a fault; memory
// the consumer mapped itself is in the child with its contents, and costs the parent a fault a
// page, as it would without the producer.
TEST(ReceiveMemory, BufferMemoryStaysOutOfForkedChildren) {
    const rgtest::HoldVariable hold("60000");
    rg::BufferPageHold::Instance().ReleaseAll();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = 64 * page + 100;
    const std::size_t pages = (size + page - 1) / page;
    enum class Kind { kFresh, kTakenBack, kHeld, kReceiveArea, kConsumers, kConsumerReadsHeld };
    const struct {
        const char* name;
        Kind kind;
    } rows[] = {
        {"fresh buffer pages", Kind::kFresh},
        {"buffer pages taken back from the hold", Kind::kTakenBack},
        {"buffer pages in the hold", Kind::kHeld},
        {"a receive area", Kind::kReceiveArea},
        {"memory the consumer mapped itself", Kind::kConsumers},
        {"buffer pages whose frames the consumer reads, taken back from the hold",
         Kind::kConsumerReadsHeld},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char* memory = nullptr;
        std::unique_ptr<rg::ReceiveArea> area;
        switch (row.kind) {
            case Kind::kFresh:
            case Kind::kHeld:
                memory = static_cast<unsigned char*>(rg::AllocateBufferPages(size));
                break;
            case Kind::kTakenBack: {
                void* first = rg::AllocateBufferPages(size);
                rg::FreeBufferPages(first, size);
                bool fresh = true;
                memory = static_cast<unsigned char*>(rg::AllocateBufferPages(size, &fresh));
                EXPECT_FALSE(fresh);
                break;
            }
            case Kind::kConsumerReadsHeld: {
                rg::FreeBufferPages(rg::AllocateBufferPages(size), size);
                bool fresh = true;
                memory = static_cast<unsigned char*>(rg::AllocateBufferPages(size, &fresh, true));
                EXPECT_FALSE(fresh);
                break;
            }
            case Kind::kReceiveArea:
                area = std::make_unique<rg::ReceiveArea>(size);
                memory = area->Data();
                break;
            case Kind::kConsumers: {
                void* own = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                ASSERT_NE(own, MAP_FAILED);
                memory = static_cast<unsigned char*>(own);
                break;
            }
        }
        std::memset(memory, 0x5A, size);
        const bool consumers = row.kind == Kind::kConsumers || row.kind == Kind::kConsumerReadsHeld;
        if (row.kind == Kind::kHeld) rg::FreeBufferPages(memory, size);
        long long taken = -1;
        {
            const LivingChild child(memory, size);
            ASSERT_TRUE(child.Answered());
            EXPECT_EQ(child.HasTheRange(), consumers);
            if (row.kind != Kind::kHeld) {
                const PageFaultCount faults;
                const long long before = faults.Read();
                for (std::size_t i = 0; i < size; i += page)
                    memory[i] = 0xA5;
                if (before >= 0) taken = faults.Read() - before;
            }
        }
        switch (row.kind) {
            case Kind::kFresh:
            case Kind::kTakenBack:
            case Kind::kConsumerReadsHeld:
                rg::FreeBufferPages(memory, size);
                break;
            case Kind::kConsumers:
                ::munmap(memory, size);
                break;
            case Kind::kHeld:
            case Kind::kReceiveArea:
                break;
        }
        area.reset();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory takes faults of its own.
        if (taken < 0 || row.kind == Kind::kHeld) continue;
        if (consumers)
            EXPECT_GE(taken, static_cast<long long>(pages)) << "the fork's cost not counted";
        else
            EXPECT_LT(taken, static_cast<long long>(pages / 8))
                << taken << " page faults writing " << pages << " pages after the fork";
#endif
    }
    rg::BufferPageHold::Instance().ReleaseAll();
}

}  // namespace
