/*
 * Streams simulated camera frames as GVSP packets over UDP from one worker thread. Run waits for
 * the next frame time, a resend, a test packet or a stop, and SendFrame builds a frame, stores it
 * in the history and emits its packets. EmitPacket paces each packet and gathers it into a batch
 * that FlushBatch hands to the socket, or first parks it in m_delayed when a stream delay is set.
 * Other threads only set flags or queue resends under m_mutex; history, batch, pacing and log
 * records belong to the worker and take no lock.
 */
#include "Streamer.h"

#include "Registers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace camsim {

namespace {
constexpr size_t kEthernetOverhead = 38;  // header, FCS, preamble, inter-frame gap
// While a frame goes out, requests (stop, resends) are looked at after this many packets, or
// sooner when they carry more than kBytesBetweenChecks: a resend asked for during a frame of
// jumbo packets waits about as long as one during a frame of small ones.
constexpr uint32_t kPacketsBetweenChecks = 32;
constexpr uint32_t kBytesBetweenChecks = 65536;
constexpr size_t kHistoryBytes = size_t(256) << 20;

int64_t MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Decides whether the cached range image can be reused. A scene field that changes the range image
// has to be compared here, or frames would go on showing the old one.
bool SameScene(const camsim_scene& a, const camsim_scene& b) {
    return a.width == b.width && a.height == b.height && a.cx == b.cx && a.cy == b.cy &&
           a.fx == b.fx && a.fy == b.fy && a.range_limit_mm == b.range_limit_mm &&
           a.rectified == b.rectified;
}
}  // namespace

// Writes the packet's header part into head and points body at the payload, which is not copied:
// body refers to f.data and is valid only while that buffer lives. Packet 0 is the leader, ids
// from TrailerId() up give the trailer, and those between carry image data. The caller provides
// kStreamPacketHeadMax bytes in head.
size_t PutStreamPacketHead(const SentFrame& f, uint32_t packetId, bool resent, uint8_t* head,
                           std::span<const uint8_t>& body) {
    const size_t h = GvspHeaderSize(f.extended);
    const uint32_t trailer = f.TrailerId();
    const uint16_t flags = resent ? kGvspFlagResent : 0;
    body = {};
    if (packetId == 0) {
        // Clearing first leaves the fields not set below as zero.
        std::memset(head, 0, h + kLeaderImageSize);
        PutGvspHeader(head, f.extended, kStatusSuccess, f.blockId, kFormatLeader, 0, flags);
        uint8_t* d = head + h;
        Put16(d + 2, kPayloadTypeImage);
        Put32(d + 4, uint32_t(f.timestamp >> 32));
        Put32(d + 8, uint32_t(f.timestamp));
        Put32(d + 12, kPixelMono16);
        Put32(d + 16, f.width);
        Put32(d + 20, f.height);
        return h + kLeaderImageSize;
    }
    if (packetId >= trailer) {
        std::memset(head, 0, h + kTrailerImageSize);
        PutGvspHeader(head, f.extended, kStatusSuccess, f.blockId, kFormatTrailer, trailer, flags);
        Put16(head + h + 2, kPayloadTypeImage);
        Put32(head + h + 4, f.height);
        return h + kTrailerImageSize;
    }
    // Payload ids start at 1: with 1400 bytes per packet, id 3 starts at byte 2800. The last
    // packet carries only what remains.
    size_t off = size_t(packetId - 1) * f.payloadPerPacket;
    size_t n = std::min<size_t>(f.payloadPerPacket, f.data->size() - off);
    PutGvspHeader(head, f.extended, kStatusSuccess, f.blockId, kFormatPayload, packetId, flags);
    body = std::span<const uint8_t>(f.data->data() + off, n);
    return h;
}

Bytes BuildStreamPacket(const SentFrame& f, uint32_t packetId, bool resent) {
    uint8_t head[kStreamPacketHeadMax];
    std::span<const uint8_t> body;
    const size_t n = PutStreamPacketHead(f, packetId, resent, head, body);
    Bytes p(head, head + n);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Steps to the next block id and skips 0, which the test packet uses. Standard ids have 16 bits,
// so 0xFFFF is followed by 1; extended ids wrap to 1 only after the full 64 bits.
uint64_t NextBlockId(uint64_t id, bool extended) {
    if (extended) return id + 1 == 0 ? 1 : id + 1;
    uint64_t n = (id & 0xFFFF) + 1;
    return n > 0xFFFF ? 1 : n;
}

Streamer::Streamer(Device& device, const Config& config, Knobs& knobs, EventSink& events)
    : m_device(device), m_config(config), m_knobs(knobs), m_events(events) {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) throw std::runtime_error("cannot open the stream socket");
    int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    int sndbuf = 4 << 20;
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ApplyDoNotFragment(false);
    // Multicast destinations leave on the camera's own interface: its namespace has no default
    // route.
    in_addr own{htonl(device.Identity().ip)};
    ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own);
    // Port 0 lets the kernel pick a free port; getsockname reads it back below so that the device
    // can publish it. An empty address leaves the zeroed INADDR_ANY.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!config.address.empty()) ::inet_pton(AF_INET, config.address.c_str(), &a.sin_addr);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_socket);
        throw std::runtime_error("cannot bind the stream socket");
    }
    socklen_t len = sizeof a;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
    m_sourcePort = ntohs(a.sin_port);
    m_device.SetStreamSourcePort(m_sourcePort);
    m_nextBlock = config.firstBlockId == 0 ? 1 : config.firstBlockId;
    m_batch = std::make_unique<DatagramBatch>(m_socket, device.Identity().ifindex);
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // by hand what was opened before it.
    if (!config.sendLog.empty()) {
        m_sendLog = std::fopen(config.sendLog.c_str(), "a");
        if (!m_sendLog) {
            ::close(m_socket);
            throw std::runtime_error("cannot open the send log " + config.sendLog);
        }
    }
    if (!config.frameLog.empty()) {
        m_frameLog = std::fopen(config.frameLog.c_str(), "a");
        if (!m_frameLog) {
            if (m_sendLog) std::fclose(m_sendLog);
            ::close(m_socket);
            throw std::runtime_error("cannot open the frame log " + config.frameLog);
        }
    }
}

Streamer::~Streamer() {
    // The worker uses both logs and the socket, so it has to be joined before they are closed.
    Stop();
    if (m_sendLog) std::fclose(m_sendLog);
    if (m_frameLog) std::fclose(m_frameLog);
    if (m_socket >= 0) ::close(m_socket);
}

void Streamer::Start() {
    m_thread = std::thread([this] { Run(); });
}

// Ends the worker and waits for it. A frame being sent notices m_stop at its next check between
// packets, and joinable() lets the destructor call this again after an explicit stop.
void Streamer::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// Cuts the worker's sleep short so it reads the settings again. Setting the flag under the mutex
// keeps the wake-up from being lost between the worker's test of the condition and its wait.
void Streamer::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_wake = true;
    }
    m_cv.notify_all();
}

void Streamer::Resend(const ResendRequest& r) {
    {
        std::lock_guard lock(m_mutex);
        // Only the first request of a waiting group sets the mark, so ServeResends measures the
        // wait of the oldest one, counted in emitted packets.
        if (m_resends.empty()) m_resendsArrivedAt = m_emitted.load(std::memory_order_relaxed);
        m_resends.push_back(r);
    }
    m_cv.notify_all();
}

void Streamer::FireTestPacket() {
    {
        std::lock_guard lock(m_mutex);
        m_fireTest = true;
    }
    m_cv.notify_all();
}

// Takes effect at the next FlushBatch, for packets already gathered too; nothing needs waking for
// it.
void Streamer::SetCablePulled(bool pulled) {
    std::lock_guard lock(m_mutex);
    m_cablePulled = pulled;
}

void Streamer::ApplyDoNotFragment(bool on) {
    int v = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(m_socket, IPPROTO_IP, IP_MTU_DISCOVER, &v, sizeof v);
    m_dontFragment = on;
}

void Streamer::Run() {
    using Clock = std::chrono::steady_clock;
    // The link's pace is kept by short sleeps: the default timer slack (50 us) would stretch
    // each and slow a paced stream below its rate.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    auto nextFrame = Clock::now();
    bool idle = true;
    for (;;) {
        bool fireTest = false;
        // Nothing gathered may sit in the batch while the thread sleeps.
        FlushBatch();
        {
            std::unique_lock lock(m_mutex);
            auto wakeAt = nextFrame;
            if (!m_delayed.empty()) wakeAt = std::min(wakeAt, m_delayed.front().due);
            m_cv.wait_until(lock, wakeAt,
                            [&] { return m_stop || m_wake || m_fireTest || !m_resends.empty(); });
            if (m_stop) break;
            m_wake = false;
            fireTest = std::exchange(m_fireTest, false);
        }
        // Read before the settings: a stop that comes after them still ends the acquisition
        // before the next frame is begun.
        const uint64_t generation = m_device.StreamGeneration();
        StreamSettings s = m_device.Stream();
        // Delay ticks are used unchanged as nanoseconds.
        m_packetDelayNs = s.packetDelayTicks;
        if (s.doNotFragment != m_dontFragment) ApplyDoNotFragment(s.doNotFragment);
        // The test packet goes out even when no acquisition runs. It fills the configured packet
        // size, less the IP and UDP headers, with a header of block id 0 followed by zeros.
        // Without a destination the request is dropped, as its flag is already cleared.
        if (fireTest && s.destIp != 0 && s.destPort != 0) {
            Bytes t(
                std::max<size_t>(s.packetSize, kIpUdpHeaders + kGvspHeaderStandard) - kIpUdpHeaders,
                0);
            PutGvspHeader(t.data(), false, kStatusSuccess, 0, kFormatLeader, 0, 0);
            SendNow(s.destIp, s.destPort, t);
        }
        // Resends come before the streaming check, so frames still in the history can be asked for
        // after the acquisition has stopped.
        ServeResends();
        FlushDue(false);
        auto now = Clock::now();
        if (!s.streaming) {
            // Nothing to send: sleep until woken (settings change) or a delayed packet is due.
            nextFrame = now + std::chrono::milliseconds(100);
            idle = true;
            continue;
        }
        // A start begins its first frame at once, not at the next idle wake-up.
        if (std::exchange(idle, false)) nextFrame = now;
        if (now >= nextFrame) {
            SendFrame(s, generation);
            now = Clock::now();
            if (s.frameRate > 0) {
                auto period = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / s.frameRate));
                // The next time is counted from the planned one, not from now, so the time spent
                // sending does not lower the rate. At 10 frames/s a frame that ends 80 ms late is
                // made up for; once the plan lies more than 100 ms back, it restarts from now.
                nextFrame += period;
                if (nextFrame < now - period)
                    nextFrame = now;  // fell behind: do not try to catch up with a burst
            } else {
                nextFrame = now;
            }
        }
    }
    // On a stop, delayed packets leave at once, due or not.
    FlushDue(true);
    FlushBatch();
}

// Returns a buffer of exactly size bytes that only the pool refers to. Its scene stamp tells the
// caller whether the range half inside is still current. Use the reference before the next call,
// which may erase pool entries.
Streamer::PooledFrame& Streamer::FrameStorage(size_t size) {
    // A buffer no frame in the history holds any more is filled again: a new one each frame
    // would cost the kernel a page fault per page, which bounds an unpaced stream.
    for (auto& b : m_framePool)
        if (b.bytes.use_count() == 1 && b.bytes->size() == size) return b;
    // No free buffer had the right size, so the free ones are left from another image size and are
    // released; those still in use stay until a later call.
    std::erase_if(m_framePool, [](const auto& b) { return b.bytes.use_count() == 1; });
    return m_framePool.emplace_back(PooledFrame{std::make_shared<Bytes>(size), 0});
}

// Builds one frame and sends it packet by packet. It returns without using up a block id if the
// stream generation changed before the frame began, and cuts the frame short if that happens, or a
// stop comes, while it is being sent.
void Streamer::SendFrame(const StreamSettings& s, uint64_t generation) {
    if (!m_rangeHalf || !SameScene(s.scene, m_cachedScene)) {
        m_cachedScene = s.scene;
        // The new number makes each pooled buffer's range half stale, so it is copied again when
        // the buffer is next used.
        ++m_sceneGeneration;
        m_rangeHalf = std::make_shared<Bytes>(size_t(s.scene.width) * s.scene.height * 2);
        camsim_fill_range(&m_cachedScene, m_rangeHalf->data());
    }
    if (s.acquisition != m_run) {
        m_run = s.acquisition;
        m_framesBegun = 0;
        if (m_config.restartIdsAtStart) {
            m_nextBlock = 1;
            m_framesSinceIds = 0;
        }
    }
    // Frames count from 1 here. The step comes before the timestamp is read, so this frame already
    // shows it. m_clockStepRun keeps the step to once per acquisition: the return below leaves
    // m_framesBegun as it was, and the same frame may be tried again.
    if (m_config.clockStepFrame != 0 && m_framesBegun + 1 == m_config.clockStepFrame &&
        m_clockStepRun != m_run) {
        m_clockStepRun = m_run;
        m_device.StepClock(m_config.clockStepMs);
    }
    SentFrame f;
    f.timestamp = LeaderTimestamp(s);
    // The acquisition stopped (or the settings changed) since they were read: the camera
    // begins no frame after a stop it has acknowledged, nor one its timestamp would place
    // after it.
    if (m_device.StreamGeneration() != generation) return;
    m_acquisition = s.acquisition;
    // With restartIdsEvery at 100, the 101st frame since the last restart gets block id 1 again.
    if (m_config.restartIdsEvery != 0 && m_framesSinceIds >= m_config.restartIdsEvery) {
        m_nextBlock = 1;
        m_framesSinceIds = 0;
    }
    f.extended = s.extendedIds;
    f.blockId = f.extended ? (m_nextBlock == 0 ? 1 : m_nextBlock)
                           : ((m_nextBlock & 0xFFFF) == 0 ? 1 : (m_nextBlock & 0xFFFF));
    size_t h = GvspHeaderSize(f.extended);
    // The packet size includes the IP, UDP and GVSP headers. Raising it to at least 4 bytes more
    // than these keeps the subtraction from wrapping and the payload from being empty.
    f.payloadPerPacket =
        uint32_t(std::max<size_t>(s.packetSize, kIpUdpHeaders + h + 4) - kIpUdpHeaders - h);
    f.width = s.scene.width;
    // The image is two halves stacked: range above, intensity below, each scene.height rows of
    // 2-byte pixels.
    f.height = s.scene.height * 2;
    f.destIp = s.destIp;
    f.destPort = s.destPort;
    PooledFrame& storage = FrameStorage(camsim_frame_size(&m_cachedScene));
    Bytes& data = *storage.bytes;
    if (storage.scene != m_sceneGeneration) {  // the range half is the scene's alone
        std::memcpy(data.data(), m_rangeHalf->data(), m_rangeHalf->size());
        storage.scene = m_sceneGeneration;
    }
    camsim_fill_intensity(&m_cachedScene, m_rangeHalf->data(), f.blockId,
                          data.data() + m_rangeHalf->size());
    f.data = storage.bytes;
    m_history.push_back(f);
    // Large frames keep fewer in the history: it never holds much more than 256 MB.
    size_t held = 0;
    for (const auto& h : m_history)
        held += h.data->size();
    // The newest frame stays whatever the limits say, so the frame being sent can be resent from
    // the history.
    while (m_history.size() > 1 &&
           (m_history.size() > m_config.historyFrames || held > kHistoryBytes)) {
        held -= m_history.front().data->size();
        m_history.pop_front();
    }
    m_nextBlock = NextBlockId(f.blockId, f.extended);
    ++m_framesBegun;
    ++m_framesSinceIds;
    uint64_t record = 0;
    if (m_frameLog) {
        // This running number still finds the record after older ones have been removed from the
        // front of m_wire.
        record = m_wireFirst + m_wire.size();
        m_wire.push_back({m_acquisition, f.blockId, f.timestamp});
    }

    const uint32_t trailer = f.TrailerId();
    std::vector<uint32_t> window;  // packet ids, in the order they are made
    auto flushWindow = [&] {
        // Shuffles the window from its end, swapping each place with one picked from those up to
        // and including it.
        for (size_t i = window.size(); i > 1; --i)
            std::swap(window[i - 1], window[m_knobs.Pick(i)]);
        for (uint32_t id : window)
            EmitPacket(f, id, false, record);
        window.clear();
    };
    bool aborted = false;
    // Payloads of 1400 bytes give 65536 / 1400 = 46, capped at 32 packets; payloads of 8900 bytes
    // give 7, so ids 6, 13, 20 and so on trigger a check.
    const uint32_t checkEvery = std::clamp<uint32_t>(
        kBytesBetweenChecks / std::max<uint32_t>(f.payloadPerPacket, 1), 1, kPacketsBetweenChecks);
    for (uint32_t id = 0; id <= trailer; ++id) {
        if (id % checkEvery == checkEvery - 1) {
            // A closed channel or a stopped acquisition ends the frame at once.
            if (m_device.StreamGeneration() != generation) {
                aborted = true;
                break;
            }
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) {
                    aborted = true;
                    break;
                }
            }
            ServeResends();
        }
        // A dropped packet is skipped before duplication, so neither copy goes out, but the frame
        // in the history can still supply it to a resend.
        if (m_knobs.DropPacket(f.blockId, id, trailer, false)) continue;
        bool twice = m_knobs.DuplicatePacket();
        if (m_config.reorderWindow > 1) {
            if (twice) window.push_back(id);
            window.push_back(id);
            if (window.size() >= m_config.reorderWindow) flushWindow();
        } else {
            if (twice) EmitPacket(f, id, false, record);
            EmitPacket(f, id, false, record);
        }
    }
    // Sends the partly filled last window, also when the frame was cut short.
    flushWindow();
    FlushBatch();
    // Clearing begun lets the line be written once no packet is pending; packets in the delay
    // queue can hold it back beyond this call.
    if (WireRecord* r = Record(record)) {
        r->cut = aborted;
        r->begun = false;
        WriteFrameLog();
    }
    // The acquisition's last frame ends it, cut short or not.
    if (m_config.framesPerAcquisition != 0 && m_framesBegun >= m_config.framesPerAcquisition)
        m_device.AcquisitionEnded(m_acquisition);
    // A cut frame gets no send log line and no frame-end event.
    if (aborted) return;
    if (m_sendLog) {
        // When the frame's last packet left, on the clock every process of the machine shares:
        // a receiver on the same machine measures its delivery latency from it.
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        std::fprintf(m_sendLog, "%llu %lld\n", static_cast<unsigned long long>(f.blockId),
                     static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
        std::fflush(m_sendLog);
    }
    if (s.frameEvents) m_events.PostEvent(reg::kEventFrameEnd, f.blockId, f.timestamp);
    if (s.singleFrame) m_device.AcquisitionEnded();
}

// Works out the leader's timestamp in fixed steps: zero wins outright, leadersFromStart replaces
// the fixed timing, then the value is rounded down to the tick and last turned into microseconds.
// At 10 frames/s the third frame with leadersFromStart gets 1000000 + 2 * 100000000 = 201000000; a
// 10 ms tick makes that 200000000, and microseconds 200000.
uint64_t Streamer::LeaderTimestamp(const StreamSettings& s) {
    if (m_config.zeroTimestamps) return 0;
    uint64_t t = m_device.Timestamp();
    const uint64_t periodNs = s.frameRate > 0 ? uint64_t(1e9 / s.frameRate) : 0;
    // The n-th frame (from 1) ends n frame periods after the start.
    if (m_config.fixedFrameTiming && periodNs != 0)
        t = s.acquisitionStartTime + (m_framesBegun + 1) * periodNs;
    if (m_config.leadersFromStart) t = 1000000 + m_framesBegun * periodNs;
    const uint64_t tick = uint64_t{m_config.leaderTickMs} * 1000000;
    if (tick != 0) t -= t % tick;
    if (m_config.leadersInMicroseconds) t /= 1000;
    return t;
}

// Turns a frame's running number into its record, or null when the record is already written out
// or was never made. Callers need the null case: without a frame log m_wire stays empty.
Streamer::WireRecord* Streamer::Record(uint64_t frame) {
    if (frame < m_wireFirst || frame - m_wireFirst >= m_wire.size()) return nullptr;
    return &m_wire[frame - m_wireFirst];
}

// Writes finished records from the front and stops at the first that is still being sent or has
// packets pending, so lines keep frame order. Needs m_frameLog to be open.
void Streamer::WriteFrameLog() {
    while (!m_wire.empty() && !m_wire.front().begun && m_wire.front().pending == 0) {
        const WireRecord& r = m_wire.front();
        std::fprintf(m_frameLog, "%llu %llu %llu %s %lld %lld %lld\n",
                     static_cast<unsigned long long>(r.acquisition),
                     static_cast<unsigned long long>(r.blockId),
                     static_cast<unsigned long long>(r.timestamp), r.cut ? "cut" : "sent",
                     static_cast<long long>(r.firstFrom), static_cast<long long>(r.firstTo),
                     static_cast<long long>(r.lastTo));
        m_wire.pop_front();
        ++m_wireFirst;
    }
    std::fflush(m_frameLog);
}

// Searches from the newest frame back, because block ids repeat after a wrap or restart and the
// latest holder is the one meant. The pointer leads into m_history and must not be kept past the
// next frame.
const SentFrame* Streamer::FindFrame(uint64_t blockId, bool extended) const {
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it)
        if (it->extended == extended && it->blockId == blockId) return &*it;
    return nullptr;
}

void Streamer::ServeResends() {
    std::deque<ResendRequest> todo;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole queue at once lets the packets be sent without the mutex, so callers of
        // Resend do not wait for the network.
        todo.swap(m_resends);
        if (!todo.empty()) {
            const uint64_t waited = m_emitted.load(std::memory_order_relaxed) - m_resendsArrivedAt;
            if (waited > m_longestResendWait.load()) m_longestResendWait.store(waited);
        }
    }
    for (const auto& r : todo) {
        if (m_knobs.IgnoreResend()) continue;
        const SentFrame* f = FindFrame(r.blockId, r.extended);
        uint32_t last = r.lastPacket;
        if (f) {
            // All ones in the last id (24 bits standard, 32 bits extended) means up to the end of
            // the block. With trailer id 100, a request from 90 to 0xFFFFFF sends 90 to 100.
            bool toEnd = r.extended ? last == 0xFFFFFFFFu : last == 0xFFFFFFu;
            if (toEnd || last > f->TrailerId()) last = f->TrailerId();
        }
        if (!f || r.firstPacket > last) {
            // The block left the history (or never was): say so with an error status.
            StreamSettings s = m_device.Stream();
            uint32_t ip = f ? f->destIp : s.destIp;
            uint16_t port = f ? f->destPort : s.destPort;
            if (ip == 0 || port == 0) continue;
            Bytes p(GvspHeaderSize(r.extended));
            PutGvspHeader(p.data(), r.extended, kStatusPacketUnavailable, r.blockId, kFormatPayload,
                          r.firstPacket, kGvspFlagResent);
            Emit(ip, port, std::move(p));
            continue;
        }
        for (uint32_t id = r.firstPacket; id <= last; ++id) {
            if (m_knobs.DropPacket(f->blockId, id, f->TrailerId(), true)) continue;
            EmitPacket(*f, id, true);
            // Without this, ++id would wrap to 0 and the loop would not end when last is the
            // highest 32-bit value.
            if (id == 0xFFFFFFFFu) break;
        }
    }
}

void Streamer::EmitPacket(const SentFrame& f, uint32_t packetId, bool resent, uint64_t frame) {
    m_emitted.fetch_add(1, std::memory_order_relaxed);
    // Counted before the packet is queued or gathered, so the frame's log line waits until
    // FlushBatch has dealt with it.
    if (WireRecord* r = Record(frame)) ++r->pending;
    if (m_config.streamDelayMs != 0) {
        Emit(f.destIp, f.destPort, BuildStreamPacket(f, packetId, resent), frame);
        return;
    }
    uint8_t head[kStreamPacketHeadMax];
    std::span<const uint8_t> body;
    const size_t n = PutStreamPacketHead(f, packetId, resent, head, body);
    // Pace and Gather may both flush the batch, so they run before Add. Gather comes directly
    // before it to keep m_batchFrames at one entry per gathered datagram.
    Pace(n + body.size());
    Gather(frame);
    m_batch->Add(f.destIp, f.destPort, {head, n}, body, f.data);
}

void Streamer::Emit(uint32_t ip, uint16_t port, Bytes bytes, uint64_t frame) {
    if (m_config.streamDelayMs == 0) {
        SendNow(ip, port, bytes, frame);
        return;
    }
    m_delayed.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.streamDelayMs), ip,
         port, std::move(bytes), frame});
    FlushDue(false);
}

// Every packet gets the same delay, so the queue is in order of due time and looking at the front
// is enough.
void Streamer::FlushDue(bool all) {
    auto now = std::chrono::steady_clock::now();
    while (!m_delayed.empty() && (all || m_delayed.front().due <= now)) {
        Outgoing o = std::move(m_delayed.front());
        m_delayed.pop_front();
        SendNow(o.ip, o.port, o.bytes, o.frame);
    }
}

void Streamer::SendNow(uint32_t ip, uint16_t port, const Bytes& bytes, uint64_t frame) {
    Pace(bytes.size());
    Gather(frame);
    // The bytes move into a shared buffer of their own, since the caller's may be gone before the
    // batch is flushed.
    m_batch->Add(ip, port, std::make_shared<const Bytes>(bytes));
}

void Streamer::Gather(uint64_t frame) {
    // A full batch is sent here rather than inside the batch, so its frames' times are seen.
    if (m_batch->Full()) FlushBatch();
    if (m_frameLog) m_batchFrames.push_back(frame);
}

// Models a link that is busy until m_linkFree. Each datagram moves that time on by its duration on
// the wire plus the packet delay: 1250 bytes with all overhead at 1000 Mbit/s take 10
// microseconds. With neither a rate nor a delay set, nothing is held back.
void Streamer::Pace(size_t datagramBytes) {
    using Clock = std::chrono::steady_clock;
    if (m_config.linkMbps <= 0 && m_packetDelayNs == 0) return;
    auto now = Clock::now();
    // Idle time earns no credit; otherwise a burst above the link rate would follow each pause.
    if (m_linkFree < now) {
        m_linkFree = now;
    } else if (m_linkFree - now > std::chrono::microseconds(500)) {
        // What is gathered leaves on time before the link is waited for.
        FlushBatch();
        std::this_thread::sleep_until(m_linkFree - std::chrono::microseconds(200));
    }
    double seconds = m_config.linkMbps > 0
                         ? double(datagramBytes + kIpUdpHeaders + kEthernetOverhead) * 8.0 /
                               (m_config.linkMbps * 1e6)
                         : 0.0;
    // The packet delay register spaces packets further apart, as on a camera.
    m_linkFree +=
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
        std::chrono::nanoseconds(m_packetDelayNs);
}

void Streamer::FlushBatch() {
    if (m_batch->Empty()) return;
    bool pulled;
    {
        // The lock covers only the flag, so sending does not block the threads that post requests.
        std::lock_guard lock(m_mutex);
        pulled = m_cablePulled;
    }
    // A pulled cable loses what was sent; a full socket buffer or a datagram larger than the
    // path allows loses the packet, as on a real link.
    const int64_t from = m_frameLog ? MonotonicNs() : 0;
    if (pulled)
        m_batch->Discard();
    else
        m_batch->Flush();
    if (!m_frameLog) return;
    const int64_t to = MonotonicNs();
    // Packets discarded with the cable pulled still count down pending, or their frame's line
    // would hold up the log; they just leave no times. For the rest, from and to bracket the flush
    // that carried them, and the first such flush sets firstFrom and firstTo.
    for (uint64_t frame : m_batchFrames) {
        WireRecord* r = Record(frame);
        if (r == nullptr) continue;
        --r->pending;
        if (pulled) continue;
        if (r->firstTo == 0) {
            r->firstFrom = from;
            r->firstTo = to;
        }
        r->lastTo = to;
    }
    m_batchFrames.clear();
    WriteFrameLog();
}

}  // namespace camsim
