// A floor for a UDP receiver of the stream: one thread reads the stream socket with recvmmsg
// into a ring of datagram slots and only looks at each header. No reassembly, no resends, no
// copy to a frame buffer; a frame counts as complete when its trailer arrives with every packet
// of its block before it. The socket buffer and the receive thread's priority are the ones the
// other receivers get, so the CPU figure is what the kernel's UDP path and the wake-ups cost on
// their own.
//
//   floor_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES [--packet-size N] [--socket-buffer-kb N]
//                  [--send-log FILE] [--priority fifoN] [--handoff] [--batch-pause-us N]
//
// By default it waits for data whenever the socket is empty, so on a paced stream it wakes for
// nearly every datagram: the per-datagram floor, what the kernel's path and one wake-up per
// datagram cost. --batch-pause-us N makes it the batching floor: after a batch that emptied the
// socket it sleeps N microseconds before it reads again, so the datagrams that came meanwhile
// are taken in one wake-up (a full batch is followed at once by the next). Fewer wake-ups for
// up to N microseconds more latency per frame: what a receiver that also batches its wake-ups
// costs at least.
//
// --handoff adds what every real receiver pays per frame: at each trailer the receive thread
// hands the frame to a consumer thread that waits for it (a mutex and a condition variable),
// which takes it and gives its buffer back; 16 frames may be with the consumer at once, as
// the other receivers have 16 buffers, and a frame that finds none is an underrun. The
// consumer thread keeps the process's ordinary priority, as the other receivers' consumers do.
//
// Prints the same line as the other receivers (fps, camera_fps, MB/s, complete %, CPU s/GB,
// latency when the trailer has been read or, with --handoff, when the consumer has the frame,
// socket buffer, priority). A frame whose trailer was lost is not delivered. Its CPU figure is
// per GB of payload packets received, whole frames or not: with loss it asks for nothing again,
// so few of its frames are complete.

#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraControl.h"
#include "LoopbackCamera.h"
#include "bench_gvsp.h"
#include "platform/ReceiveMemory.h"

using namespace grabbertest;

namespace {

constexpr int kBatch = 64;        // datagrams per recvmmsg, as the socket grabber takes
constexpr int kRingSlots = 1024;  // the ring the batches go round
constexpr uint8_t kLeader = 1, kTrailer = 2;
constexpr size_t kBuffers = 16;  // frames that may be with the consumer, as the others' buffers

// A frame as its trailer ends it, with the timestamp of its leader if that came.
struct FrameEnd {
    uint64_t id;
    bool complete;
    bool stamped;
    uint64_t stamp;
};

// The consumer thread of --handoff: it waits for each frame the receive thread gives it and
// hands it on to `take` on its own thread.
class HandOff {
public:
    explicit HandOff(std::function<void(const FrameEnd&)> take)
        : take_(std::move(take)), thread_([this] { Run(); }) {}
    ~HandOff() { Finish(); }

    // False when all buffers are still with the consumer: the frame is lost (an underrun).
    bool Give(const FrameEnd& frame) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (frames_.size() == kBuffers) return false;
            frames_.push_back(frame);
        }
        ready_.notify_one();
        return true;
    }

    // Returns once the consumer has taken every frame given.
    void Finish() {
        {
            std::lock_guard<std::mutex> g(lock_);
            done_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        for (;;) {
            std::unique_lock<std::mutex> l(lock_);
            ready_.wait(l, [this] { return !frames_.empty() || done_; });
            if (frames_.empty()) return;
            const FrameEnd frame = frames_.front();
            frames_.pop_front();  // its buffer goes back
            l.unlock();
            take_(frame);
        }
    }

    std::function<void(const FrameEnd&)> take_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<FrameEnd> frames_;
    bool done_ = false;
    std::thread thread_;
};

uint64_t Be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: floor_receiver CAMERA_ADDRESS HOST_ADDRESS FRAMES [--packet-size N] "
                 "[--socket-buffer-kb N] [--send-log FILE] [--priority fifoN] [--handoff] "
                 "[--batch-pause-us N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const sockaddr_in camera = Addr(argv[1], 3956);
    sockaddr_in local = Addr(argv[2]);
    const int frames = std::atoi(argv[3]);
    int packetSize = 1500, socketKb = 8192, priority = 0, pauseUs = 0;
    const char* sendLog = nullptr;
    bool handOff = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--handoff")
            handOff = true;
        else if (i + 1 >= argc)
            return Usage();
        else if (a == "--packet-size")
            packetSize = std::atoi(argv[++i]);
        else if (a == "--socket-buffer-kb")
            socketKb = std::atoi(argv[++i]);
        else if (a == "--send-log")
            sendLog = argv[++i];
        else if (a == "--batch-pause-us")
            pauseUs = std::atoi(argv[++i]);
        else if (a == "--priority")
            priority = std::strncmp(argv[++i], "fifo", 4) == 0 ? std::atoi(argv[i] + 4) : 0;
        else
            return Usage();
    }
    if (frames <= 0 || packetSize < 576 || pauseUs < 0 || (handOff && pauseUs > 0)) return Usage();

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t len = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        std::perror("floor_receiver: stream socket");
        return 1;
    }
    const int bytes = socketKb << 10;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    const timeval wait{2, 0};  // a camera that stops ends the run
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // What the consumer does with each frame: the frame counts as delivered now.
    bench_rates rates{};
    bench_deliveries delivered{};
    char prio[32] = "";
    auto take = [&](const FrameEnd& frame) {
        const int64_t now = bench_now_ns(CLOCK_MONOTONIC);
        if (rates.delivered == 0) bench_thread_priority(prio, sizeof prio);
        bench_note_frame(&rates, frame.id, frame.complete, frame.stamped, frame.stamp);
        if (frame.complete) bench_note_delivery(&delivered, frame.id, now);
    };
    // Made before the receive thread raises its priority, which the consumer does not share.
    std::unique_ptr<HandOff> consumer = handOff ? std::make_unique<HandOff>(take) : nullptr;
    if (priority > 0) {
        sched_param p{};
        p.sched_priority = priority;
        if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
            std::fprintf(stderr, "floor_receiver: the receive thread keeps its priority\n");
    }

    CameraControl gvcp(camera);
    if (!gvcp.Ok()) {
        std::fprintf(stderr, "floor_receiver: the camera does not answer\n");
        return 1;
    }
    uint32_t tickHigh = 0, tickLow = 0;
    gvcp.Read(0x093C, &tickHigh);  // timestamp ticks per second
    gvcp.Read(0x0940, &tickLow);
    const double ticksPerSecond = double(uint64_t(tickHigh) << 32 | tickLow);
    const uint32_t payload = 640 * 960 * 2;

    const size_t slot = static_cast<size_t>(packetSize);  // IP and UDP headers are not in it
    std::vector<uint8_t> ring(slot * kRingSlots);
    rg::ZeroForFrames(ring.data(), ring.size());  // as our receivers' buffers are
    std::vector<iovec> iov(kRingSlots);
    std::vector<mmsghdr> msgs(kRingSlots);
    for (int i = 0; i < kRingSlots; ++i) {
        iov[i] = {ring.data() + i * slot, slot};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }

    gvcp.OpenStream(local, static_cast<uint16_t>(packetSize));
    const double cpu0 = bench_process_cpu_s();
    const long waits0 = bench_process_waits();
    gvcp.Write(0x01000100, 1);
    int ended = 0, underruns = 0;
    uint64_t block = UINT64_MAX, packets = 0, received = 0, stamp = 0;
    bool stamped = false;
    const timespec pause{pauseUs / 1000000, (pauseUs % 1000000) * 1000L};
    int at = 0;
    while (ended < frames) {
        const int want = std::min(kBatch, kRingSlots - at);
        const int n = recvmmsg(fd, &msgs[at], want, MSG_WAITFORONE, nullptr);
        if (n <= 0) break;  // time-out: the camera stopped
        for (int i = 0; i < n && ended < frames; ++i) {
            const uint8_t* h = ring.data() + (at + i) * slot;
            if (msgs[at + i].msg_len < 8) continue;
            const bool extended = (h[4] & 0x80) != 0;
            const int headerBytes = extended ? 20 : 8;
            if (msgs[at + i].msg_len < static_cast<unsigned>(headerBytes)) continue;
            const uint64_t id = extended ? Be(h + 8, 8) : Be(h + 2, 2);
            const uint64_t pid = extended ? Be(h + 16, 4) : Be(h + 5, 3);
            const uint8_t format = h[4] & 0x0F;
            if (id != block) {
                block = id;
                packets = 0;
                stamped = false;
            }
            ++packets;
            if (format == kLeader && msgs[at + i].msg_len >= unsigned(headerBytes + 12)) {
                stamp = Be(h + headerBytes + 4, 8);
                stamped = true;
            } else if (format != kTrailer) {
                received += msgs[at + i].msg_len - headerBytes;
            } else {
                ++ended;
                const FrameEnd frame{id, packets == pid + 1, stamped, stamp};
                if (!consumer)
                    take(frame);
                else if (!consumer->Give(frame))
                    ++underruns;
            }
        }
        at = (at + n) % kRingSlots;
        // The socket is empty (the batch was not full; the ring's end cuts one short now and
        // then, which only costs an early pause): let datagrams gather.
        if (pauseUs > 0 && n < want) nanosleep(&pause, nullptr);
    }
    if (consumer) consumer->Finish();
    const double cpu = bench_process_cpu_s() - cpu0;
    const long waits = bench_process_waits() - waits0;
    const int rcvbufKb = bench_stream_socket_buffer(ntohs(local.sin_port), 0);
    const long drops = bench_socket_drops(ntohs(local.sin_port));
    gvcp.Write(0x01000108, 1);
    gvcp.CloseStream();

    double p50 = 0, p99 = 0;
    const size_t timed = bench_latency(&delivered, sendLog, &p50, &p99);
    const double gb = double(received) / 1e9;
    bench_print_frames(handOff       ? "floor-handoff"
                       : pauseUs > 0 ? "floor-batch"
                                     : "floor",
                       &rates, ticksPerSecond, payload);
    std::printf(
        "requested_packets=0 cpu_s_per_GB=%.3f latency_ms_p50=%.2f latency_ms_p99=%.2f timed=%zu "
        "byte_errors=unchecked rcvbuf_kB=%d prio=%s underruns=%d waits_per_frame=%.1f "
        "socket_drops=%ld\n",
        gb > 0 ? cpu / gb : 0.0, p50, p99, timed, rcvbufKb, prio, underruns,
        rates.delivered ? double(waits) / rates.delivered : 0.0, drops);
    free(delivered.id);
    free(delivered.ns);
    close(fd);
    return ended == frames ? 0 : 1;
}
