// CPU time of the frame buffers a data stream makes at every open and frees at every close,
// and of the first frame into them, ours beside the earlier way of zeroing them.
//
//   build/bin/stream_open_bench [CYCLES] [--consumer-buffers N]
//
// One cycle is what an acquisition of the host stream does to its memory: it makes its 16
// frame buffers (1,228,800 bytes at 640 x 480) and N producer-allocated consumer buffers of the
// point-cloud size (4,300,800 bytes; default 8, as host_grab_bench announces), then its first
// frame reaches each buffer (the kernel receives into the frame buffers, the conversion reads
// them and writes the consumer buffers, the consumer reads those), then a second frame (warm
// memory: the reference), then every buffer is freed. Every way takes its buffers' pages from
// the kernel at open and gives them back at close, as the producer does: the process keeps no
// stream's memory resident after it, and each open meets fresh pages. The ways of zeroing:
//   ours       CDefaultStreamBuffer::Init, as the host stream makes its buffers: every whole
//              page mapped by the kernel in one call; the frame buffers then zeroed by the
//              kernel (a read from /dev/zero) and by this process (a memset), the consumer
//              buffers, which no receive reaches, by this process alone
//   earlier    the same read and memset without the mapping: a page fault per page
//   one write  the mapping and the memset only: the kernel's first write of each page is left
//              to the first frame
//   untouched  nothing: every first access is left to the first frame
// Figures are milliseconds of this thread's CPU time per cycle, the median over the cycles; the
// ways alternate within each cycle, so a busy moment of the machine hits them alike. On a
// paravirtualised guest a page fault and the first access of a page, by the kernel and by the
// process each, cost many times a later access: "first frame" less "warm frame" is what the
// first frame still pays for memory it meets for the first time. The process's resident memory
// after the last close closes the output.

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
#include <string>
#include <vector>

#include "gentl/modules/CDefaultStreamBuffer.h"
#include "host/CStreamVireoHost.h"
#include "host/Processing.h"
#include "platform/ReceiveMemory.h"

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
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

struct Way {
    std::string name;
    std::function<void(Buffer&)> zero;  // empty: the producer's own buffer
    std::vector<double> open, first, warm, close;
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

    std::vector<Way> ways;
    ways.push_back({"ours", nullptr, {}, {}, {}, {}});
    ways.push_back({"earlier: zero device, memset",
                    [](Buffer& b) {
                        ReadZeroDevice(b.data, b.size);
                        std::memset(b.data, 0, b.size);
                    },
                    {},
                    {},
                    {},
                    {}});
    ways.push_back({"one write: map, memset",
                    [](Buffer& b) {
                        rg::MapWholePages(b.data, b.size);
                        std::memset(b.data, 0, b.size);
                    },
                    {},
                    {},
                    {},
                    {}});
    ways.push_back({"untouched", [](Buffer&) {}, {}, {}, {}, {}});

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
    for (int c = 0; c < cycles; ++c) {
        for (size_t k = 0; k < ways.size(); ++k) {
            Way& w = ways[(k + static_cast<size_t>(c)) % ways.size()];
            std::vector<Buffer> buffers(frameBuffers + consumerBuffers);
            for (size_t i = 0; i < buffers.size(); ++i) {
                buffers[i].received = i < frameBuffers;
                buffers[i].size = buffers[i].received ? frameBytes : resultBytes;
            }
            double t = ThreadCpuMs();
            for (Buffer& b : buffers) {
                if (w.zero) {
                    b.data = static_cast<unsigned char*>(rg::AllocateBufferPages(b.size));
                    w.zero(b);
                } else {
                    b.producer = new rg::gentl::CDefaultStreamBuffer(0, nullptr);
                    b.producer->SetReceivedInto(b.received);
                    if (b.producer->Init(b.size, nullptr, nullptr) != GC_ERR_SUCCESS) return 1;
                    b.data = static_cast<unsigned char*>(b.producer->GetBase());
                }
            }
            double now = ThreadCpuMs();
            w.open.push_back(now - t);
            t = now;
            frame(buffers);
            now = ThreadCpuMs();
            w.first.push_back(now - t);
            t = now;
            frame(buffers);
            now = ThreadCpuMs();
            w.warm.push_back(now - t);
            t = now;
            for (Buffer& b : buffers) {
                if (b.producer)
                    delete b.producer;
                else
                    rg::FreeBufferPages(b.data, b.size);
            }
            w.close.push_back(ThreadCpuMs() - t);
        }
    }

    std::printf(
        "stream_open_bench: %u frame buffers of %zu bytes and %u consumer buffers of %zu bytes "
        "per cycle, %d cycles; ms of CPU per cycle, median\n\n",
        frameBuffers, frameBytes, consumerBuffers, resultBytes, cycles);
    std::printf("| way | open | close | first frame | warm frame | open + close + first frame |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Way& w : ways) {
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", w.name.c_str(), Median(w.open),
                    Median(w.close), Median(w.first), Median(w.warm),
                    Median(w.open) + Median(w.close) + Median(w.first));
    }
    const double ours = Median(ways[0].open) + Median(ways[0].close);
    const double earlier = Median(ways[1].open) + Median(ways[1].close);
    std::printf("\nopen + close, ours / earlier: %.2f\n", earlier > 0 ? ours / earlier : 0.0);
    long long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr && std::fscanf(statm, "%lld %lld", &size, &resident) == 2)
        std::printf("resident after the last close: %.1f MB\n",
                    double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6);
    if (statm != nullptr) std::fclose(statm);
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
