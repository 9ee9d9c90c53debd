// CPU time of the buffers a data stream makes at an open and frees at a close, and of the first
// frame into them, when the stream is opened again at once: ours, which holds the memory a
// close frees for a few seconds (BufferPageHold) and gives it back after, beside ways that meet
// fresh pages at every open, and beside the C library's heap. This models the producer's
// buffers alone, in one thread; stream_cycle_bench (beside this file) measures whole builds
// through rangegate.cti, started again and reopened, side by side.
//
//   build/bin/stream_open_bench [CYCLES] [--consumer-buffers N]
//
// One cycle is what an acquisition of the host stream does to its memory: it makes its 16
// frame buffers (1,228,800 bytes at 640 x 480) and N producer-allocated consumer buffers of the
// point-cloud size (4,300,800 bytes; default 8, as host_grab_bench announces), then its first
// frame reaches each buffer (the kernel receives into the frame buffers, the conversion reads
// them and writes the consumer buffers, the consumer reads those), then a second frame (warm
// memory: the reference), then every buffer is freed. The ways:
//   ours         CDefaultStreamBuffer::Init and its reset, as the producer makes and frees its
//                buffers: the memory a close frees is held for a reopen of the same size and
//                only cleared there (a memset of pages in memory); fresh pages, met by the
//                first open only, are mapped in one call and zeroed by the kernel and the
//                process. Models a consumer that reopens within the hold (3 s by default,
//                RANGEGATE_BUFFER_HOLD_MS): the ways take turns, so ours opens again only after
//                the other five ways' cycles, which a busy machine can stretch beyond the hold;
//                such a reopen meets fresh pages and pays what the fresh way pays. Each of
//                ours's opens is printed with the time since its close and whether it found its
//                memory held (the hold's own count of the bytes it holds), and ours's figures
//                are also given over the reopens within the hold and beyond it apart.
//   fresh        every open meets fresh pages, zeroed as ours zeroes fresh pages, and a close
//                gives them back at once: the earlier builds with any consumer that frees its
//                own allocations (grabprobe does): 4,800 fresh pages a cycle. Needs no hold.
//   kept         the same zeroing into blocks of the C library's heap, which keeps them
//                resident after they are freed only because the process allocates while the
//                stream is open, above them (here 4 kB a cycle, held to the end). Models a
//                consumer that holds such an allocation across the close: only for it did a
//                build that took its buffers from the heap keep them resident. Needs no hold:
//                the heap keeps them for as long as the allocation above them lives.
//   fault/page   fresh pages, every buffer read from /dev/zero and memset, without the mapping
//                in one call: a page fault per page
//   one write    fresh pages, the mapping and the memset only: the kernel's first write of
//                each page is left to the first frame
//   untouched    fresh pages, nothing done: every first access is left to the first frame
// The first rounds, before the heap keeps the kept way's blocks, are not timed. Figures are
// medians over the cycles after them: milliseconds of this thread's CPU time for each step,
// and the wall-clock time from the start of the open to the end of the first frame. The ways
// alternate within each cycle, so a busy moment of the machine hits them alike; the machine's
// load average (/proc/loadavg) at the start and at the end stands beside the figures. On a
// paravirtualised guest a page fault and the first access of a page, by the kernel and by the
// process each, cost many times a later access: "first frame" less "warm frame" is what the
// first frame still pays for memory it meets for the first time. Most of what a way that meets
// fresh pages pays here is that first touch (perf, on such a guest: 55 % of the cycle in the
// memset, 17 % in the kernel's read from /dev/zero, 1.5 % in its zeroing of pages). "Left resident"
// is how much the process's resident memory grew over the way's cycles, from before each open to
// after its close (ours: what it holds for the reopens; the hold giving memory back during
// another way's cycle shows there as a fall); the process's resident memory after the last
// close, and again after the hold, closes the output.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gentl/modules/CDefaultStreamBuffer.h"
#include "host/CStreamVireoHost.h"
#include "host/Processing.h"
#include "platform/BufferPageHold.h"
#include "platform/ReceiveMemory.h"

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double WallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The process's resident memory in bytes.
double ResidentBytes() {
    long long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%lld %lld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
    return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
std::string LoadAverage() {
    char one[32], five[32], fifteen[32];
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    const bool read = f != nullptr && std::fscanf(f, "%31s %31s %31s", one, five, fifteen) == 3;
    if (f != nullptr) std::fclose(f);
    return read ? std::string(one) + " " + five + " " + fifteen : std::string("unknown");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ReadZeroDevice(unsigned char* p, size_t size) {
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
}

// One buffer of a cycle, made and freed by one way.
struct Buffer {
    unsigned char* data = nullptr;
    size_t size = 0;
    bool received = false;                                // a frame buffer, which the kernel writes
    rg::gentl::CDefaultStreamBuffer* producer = nullptr;  // ours: the producer's own buffer
};

// Where a way's buffers come from.
enum class Source {
    kProducer,  // the producer's own buffer: pages of its own, given back at close
    kHeap,      // the C library's heap, which keeps freed blocks resident
    kPages,     // pages of their own from the kernel, given back at close
};

void* MapFresh(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("stream_open_bench: mmap");
        std::exit(1);
    }
    return p;
}

struct Way {
    std::string name;
    Source source;
    std::function<void(Buffer&)> zero;  // for kHeap and kPages
    std::vector<double> open{}, first{}, warm{}, close{}, toFirstFrame{};
    double leftResident = 0;  // bytes
    // Ours: per open, ms since its close before, and whether the hold still held its memory.
    std::vector<double> sinceClose{};
    std::vector<bool> held{};
    double closedAt = 0;
};

// The kernel writes a frame into the buffer as a receive does, datagram by datagram.
void Receive(int sender, int receiver, const std::vector<unsigned char>& datagram, unsigned char* p,
             size_t size) {
    for (size_t at = 0; at < size; at += datagram.size()) {
        const size_t n = std::min(datagram.size(), size - at);
        if (::send(sender, datagram.data(), n, 0) != static_cast<ssize_t>(n) ||
            ::recv(receiver, p + at, n, 0) != static_cast<ssize_t>(n)) {
            std::perror("stream_open_bench: datagram");
            std::exit(1);
        }
    }
}

uint64_t Sum(const unsigned char* p, size_t size) {
    uint64_t s = 0;
    for (size_t i = 0; i < size; i += 64)
        s += p[i];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 11;
    uint32_t consumerBuffers = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--consumer-buffers" && i + 1 < argc)
            consumerBuffers = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (std::atoi(a.c_str()) > 0)
            cycles = std::atoi(a.c_str());
        else {
            std::fprintf(stderr, "usage: stream_open_bench [CYCLES] [--consumer-buffers N]\n");
            return 2;
        }
    }
    rg::host::Processing processing;
    processing.Init();  // no camera: the default lens and size
    const auto& in = processing.Intrinsics();
    const size_t frameBytes =
        size_t{in.width} * in.height * 2 * rg::host::Processing::kBytesPerIntensity;
    const size_t resultBytes = processing.PayloadSize();
    const uint32_t frameBuffers = rg::host::CStreamVireoHost::kInternalBufferCount;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
        std::perror("stream_open_bench: socketpair");
        return 1;
    }
    const std::vector<unsigned char> datagram(8192, 0x5A);
    const std::vector<unsigned char> result(resultBytes, 0x3C);  // what a conversion writes

    auto zeroDeviceMemset = [](Buffer& b) {
        ReadZeroDevice(b.data, b.size);
        std::memset(b.data, 0, b.size);
    };
    // The zeroing of the producer's buffers, CDefaultStreamBuffer::Init.
    auto zeroAsOurs = [](Buffer& b) {
        if (b.received)
            rg::ZeroForFrames(b.data, b.size);
        else
            rg::ZeroForConversion(b.data, b.size);
    };
    std::vector<Way> ways;
    ways.push_back(
        {"ours: memory held for a reopen, given back after the hold", Source::kProducer, nullptr});
    ways.push_back({"fresh: fresh pages zeroed as ours, given back at close (earlier builds)",
                    Source::kPages, zeroAsOurs});
    ways.push_back(
        {"kept: heap, zeroed as ours, resident after close for a consumer holding "
         "an allocation across it",
         Source::kHeap, zeroAsOurs});
    ways.push_back(
        {"fault/page: fresh pages, zero device, memset", Source::kPages, zeroDeviceMemset});
    ways.push_back({"one write: fresh pages, map, memset", Source::kPages, [](Buffer& b) {
                        rg::MapWholePages(b.data, b.size);
                        std::memset(b.data, 0, b.size);
                    }});
    ways.push_back({"untouched: fresh pages", Source::kPages, [](Buffer&) {}});
    const Way& ours = ways[0];
    const Way& fresh = ways[1];
    const Way& kept = ways[2];
    const Way& faultPerPage = ways[3];
    std::vector<std::unique_ptr<char[]>> heldAbove;
    const std::string loadAtStart = LoadAverage();

    volatile uint64_t sink = 0;
    auto frame = [&](std::vector<Buffer>& buffers) {
        for (Buffer& b : buffers) {
            if (b.received) {
                Receive(pair[0], pair[1], datagram, b.data, b.size);
            } else {
                std::memcpy(b.data, result.data(), b.size);
            }
            sink = sink + Sum(b.data, b.size);
        }
    };
    // The heap keeps the buffers' blocks from the fourth open of the kept way on: its first
    // opens meet fresh pages, as every way's do. These rounds are left out of the figures (but
    // not out of what is left resident): the figures are of a process's later opens.
    constexpr int kWarmUp = 3;
    for (int c = 0; c < kWarmUp + cycles; ++c) {
        for (size_t k = 0; k < ways.size(); ++k) {
            Way& w = ways[(k + static_cast<size_t>(c)) % ways.size()];
            std::vector<Buffer> buffers(frameBuffers + consumerBuffers);
            for (size_t i = 0; i < buffers.size(); ++i) {
                buffers[i].received = i < frameBuffers;
                buffers[i].size = buffers[i].received ? frameBytes : resultBytes;
            }
            const double residentBefore = ResidentBytes();
            const double wallAtOpen = WallMs();
            if (w.source == Source::kProducer) {
                size_t bytes = 0;
                for (const Buffer& b : buffers)
                    bytes += b.size;
                w.sinceClose.push_back(w.closedAt > 0 ? wallAtOpen - w.closedAt : 0);
                w.held.push_back(rg::BufferPageHold::Instance().HeldBytes() >= bytes);
            }
            double t = ThreadCpuMs();
            for (Buffer& b : buffers) {
                if (w.source == Source::kProducer) {
                    b.producer = new rg::gentl::CDefaultStreamBuffer(0, nullptr);
                    b.producer->SetReceivedInto(b.received);
                    if (b.producer->Init(b.size, nullptr, nullptr) != GC_ERR_SUCCESS) return 1;
                    b.data = static_cast<unsigned char*>(b.producer->GetBase());
                } else {
                    b.data = w.source == Source::kHeap
                                 ? new unsigned char[b.size]
                                 : static_cast<unsigned char*>(MapFresh(b.size));
                    w.zero(b);
                }
            }
            double now = ThreadCpuMs();
            w.open.push_back(now - t);
            // What the process allocates while the stream is open sits above the buffers in
            // the heap and stays: the heap keeps the buffers' blocks when they are freed.
            if (w.source == Source::kHeap) heldAbove.push_back(std::make_unique<char[]>(4096));
            t = ThreadCpuMs();
            frame(buffers);
            now = ThreadCpuMs();
            w.toFirstFrame.push_back(WallMs() - wallAtOpen);
            w.first.push_back(now - t);
            t = now;
            frame(buffers);
            now = ThreadCpuMs();
            w.warm.push_back(now - t);
            t = now;
            for (Buffer& b : buffers) {
                if (w.source == Source::kProducer)
                    delete b.producer;
                else if (w.source == Source::kHeap)
                    delete[] b.data;
                else
                    ::munmap(b.data, b.size);
            }
            w.close.push_back(ThreadCpuMs() - t);
            w.closedAt = WallMs();
            w.leftResident += ResidentBytes() - residentBefore;
        }
    }

    for (Way& w : ways) {
        for (auto* v : {&w.open, &w.first, &w.warm, &w.close, &w.toFirstFrame})
            v->erase(v->begin(), v->begin() + kWarmUp);
        if (!w.held.empty()) {
            w.sinceClose.erase(w.sinceClose.begin(), w.sinceClose.begin() + kWarmUp);
            w.held.erase(w.held.begin(), w.held.begin() + kWarmUp);
        }
    }

    // CPU of a whole cycle but the warm frame, which every way pays alike.
    auto cycleCpu = [](const Way& w) {
        std::vector<double> sums;
        for (size_t i = 0; i < w.open.size(); ++i)
            sums.push_back(w.open[i] + w.first[i] + w.close[i]);
        return Median(sums);
    };
    const std::string loadAtEnd = LoadAverage();
    std::printf(
        "stream_open_bench: %u frame buffers of %zu bytes and %u consumer buffers of %zu bytes "
        "per cycle, %d cycles after %d untimed; medians over the cycles: ms of this thread's "
        "CPU, ms of wall clock from open to first frame\n",
        frameBuffers, frameBytes, consumerBuffers, resultBytes, cycles, kWarmUp);
    std::printf("load average (1, 5, 15 min): %s at the start, %s at the end; %ld CPUs online\n\n",
                loadAtStart.c_str(), loadAtEnd.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "| way | open | close | first frame | warm frame | CPU per cycle (open + first frame + "
        "close) | open to first frame, wall | left resident, MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Way& w : ways) {
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", w.name.c_str(),
                    Median(w.open), Median(w.close), Median(w.first), Median(w.warm), cycleCpu(w),
                    Median(w.toFirstFrame), w.leftResident / 1e6);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // Ours over the reopens that found their memory held (what a consumer gets that reopens
    // within the hold) and over those that did not (one that reopens after it).
    Way oursHeld{ours.name, ours.source, nullptr}, oursBeyond{ours.name, ours.source, nullptr};
    size_t heldCount = 0;
    std::printf(
        "\nours's opens, ms since its close before (* its memory no longer held, the "
        "%u ms hold outlasted):",
        rg::BufferPageHold::HoldMs());
    for (size_t i = 0; i < ours.held.size(); ++i) {
        std::printf(" %.0f%s", ours.sinceClose[i], ours.held[i] ? "" : "*");
        if (ours.held[i]) ++heldCount;
        Way& part = ours.held[i] ? oursHeld : oursBeyond;
        part.open.push_back(ours.open[i]);
        part.first.push_back(ours.first[i]);
        part.close.push_back(ours.close[i]);
        part.toFirstFrame.push_back(ours.toFirstFrame[i]);
    }
    std::printf("\n%zu of %zu reopens within the hold; the other ways need no hold\n", heldCount,
                ours.held.size());
    for (const Way* other : {&fresh, &kept}) {
        std::printf("\nours / %s, load average %s:\n", other->name.c_str(), loadAtEnd.c_str());
        std::printf("  CPU per cycle: %.2f x (%+.1f ms)\n", ratio(cycleCpu(ours), cycleCpu(*other)),
                    cycleCpu(ours) - cycleCpu(*other));
        std::printf("  open to first frame, wall: %.2f x (%+.1f ms)\n",
                    ratio(Median(ours.toFirstFrame), Median(other->toFirstFrame)),
                    Median(ours.toFirstFrame) - Median(other->toFirstFrame));
        if (heldCount > 0 && heldCount < ours.held.size()) {
            for (const Way* part : {&oursHeld, &oursBeyond})
                std::printf(
                    "  %s the hold alone: CPU per cycle %.2f x, open to first frame %.2f x\n",
                    part == &oursHeld ? "within" : "beyond",
                    ratio(cycleCpu(*part), cycleCpu(*other)),
                    ratio(Median(part->toFirstFrame), Median(other->toFirstFrame)));
        }
    }
    std::printf(
        "resident after the closes: ours %.1f MB (held for the reopens, given back %u ms after "
        "the last), kept %.1f MB\n",
        ours.leftResident / 1e6, rg::BufferPageHold::HoldMs(), kept.leftResident / 1e6);
    std::printf(
        "zeroing fresh pages, fresh (mapped in one call) / fault/page, load average %s: open + "
        "close %.2f x\n",
        loadAtEnd.c_str(),
        ratio(Median(fresh.open) + Median(fresh.close),
              Median(faultPerPage.open) + Median(faultPerPage.close)));
    std::printf("resident after the last close (the whole process): %.1f MB\n",
                ResidentBytes() / 1e6);
    // Ours gives the memory it holds back at the end of the hold: the process falls back to
    // what the other ways leave.
    ::usleep((rg::BufferPageHold::HoldMs() + 500) * 1000);
    std::printf("resident %u ms after it: %.1f MB\n", rg::BufferPageHold::HoldMs() + 500,
                ResidentBytes() / 1e6);
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
