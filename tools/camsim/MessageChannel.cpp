/*
 * Queues event messages from other threads and lets one background thread send them over UDP,
 * repeat those not yet acknowledged and match the acknowledges that come back. Posting an event
 * builds the whole datagram under the mutex, then writes to an eventfd so that the thread's poll
 * returns at once. The thread swaps the queue out, sends, and moves messages that want an
 * acknowledge into an in-flight map keyed by request id. Destination, timeout and retry count are
 * kept with each message sent, so a later settings change affects later messages only.
 */
#include "MessageChannel.h"

#include "Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace camsim {

namespace {
// Events name stream channel 0, the camera's only one.
constexpr uint16_t kEventChannel = 0;
}  // namespace

MessageChannel::MessageChannel(Device& device, const std::string& bindAddress) : m_device(device) {
    // Non-blocking matters: Run reads this socket until recvfrom fails, and a blocking socket
    // would hang the thread there.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_socket < 0 || m_wakeFd < 0)
        throw std::runtime_error("cannot open the message channel socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!bindAddress.empty()) ::inet_pton(AF_INET, bindAddress.c_str(), &a.sin_addr);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot bind the message channel socket");
    // The bind asked for port 0, so the system chose a free port; getsockname is how the device
    // learns which one.
    socklen_t len = sizeof a;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
    m_device.SetMessageSourcePort(ntohs(a.sin_port));
}

MessageChannel::~MessageChannel() {
    // The thread polls both descriptors, so it must be joined before they are closed.
    Stop();
    ::close(m_socket);
    ::close(m_wakeFd);
}

void MessageChannel::Start() {
    m_thread = std::thread([this] { Run(); });
}

void MessageChannel::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set before the wake, so the woken thread sees it. It is never cleared, and messages
        // still queued are not sent.
        m_stop = true;
    }
    uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof one);
    // The check lets Stop run twice, as when the destructor follows an explicit Stop.
    if (m_thread.joinable()) m_thread.join();
}

uint16_t MessageChannel::NextId() {
    // The caller holds m_mutex. After 65534 comes 65535; then 65535 % 65535 is 0, plus 1 gives 1.
    m_reqId = uint16_t(m_reqId % 0xFFFF + 1);  // 1..65535, never 0
    return m_reqId;
}

void MessageChannel::Post(uint16_t command, Bytes body, bool extended) {
    const uint8_t flags = kFlagAckRequired | (extended ? kFlagExtendedId : 0);
    {
        std::lock_guard lock(m_mutex);
        // Taking the id and queueing under one lock keeps the queue in id order.
        m_queue.push_back({BuildCommand(flags, command, NextId(), body), true});
    }
    uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof one);
}

// The form follows the host's choice of block ids for the stream (GVSP configuration), so
// events and frames name a block alike.
void MessageChannel::PostEvent(uint16_t id, uint64_t blockId, uint64_t timestamp) {
    const bool extended = m_device.Message().extendedIds;
    Post(kEventCmd, BuildEventRecord(id, kEventChannel, blockId, timestamp, extended), extended);
}

void MessageChannel::PostEventData(uint16_t id, uint64_t blockId, uint64_t timestamp,
                                   const Bytes& data) {
    const bool extended = m_device.Message().extendedIds;
    const size_t header = extended ? kEventRecordSizeExtended : kEventRecordSize;
    // Longer data is cut to fit one message: 548 - 8 - 16 leaves 524 bytes, or 516 in the extended
    // form. The record is built with the cut size, so its size field matches what is sent.
    const size_t n = std::min(data.size(), kGvcpMaxMessage - kGvcpHeaderSize - header);
    Bytes body = BuildEventRecord(id, kEventChannel, blockId, timestamp, extended, n);
    body.insert(body.end(), data.begin(), data.begin() + long(n));
    Post(kEventDataCmd, std::move(body), extended);
}

void MessageChannel::PostRaw(Bytes datagram) {
    {
        std::lock_guard lock(m_mutex);
        // Without the acknowledge flag the message never enters m_inFlight, so it is sent once at
        // most.
        m_queue.push_back({std::move(datagram), false});
    }
    uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof one);
}

void MessageChannel::SetCablePulled(bool pulled) {
    std::lock_guard lock(m_mutex);
    // Only Send looks at this. While it is set, in-flight messages go on using up their retries,
    // and one with tries left goes out again once it is cleared.
    m_cablePulled = pulled;
}

std::optional<Bytes> MessageChannel::Malformed(const std::string& kind, uint16_t reqId) {
    Bytes rec = BuildEventRecord(0x9002, kEventChannel, 0, 0, false);
    if (kind == "short") {
        Bytes b = BuildCommand(kFlagAckRequired, kEventCmd, reqId, rec);
        Put16(&b[4], 1000);  // says more than it carries
        return b;
    }
    if (kind == "badkey") {
        Bytes b = BuildCommand(kFlagAckRequired, kEventCmd, reqId, rec);
        b[0] = 0x43;
        return b;
    }
    if (kind == "oversize") {
        // 592 body bytes behind the 8-byte header make 600, above the 548 that kGvcpMaxMessage
        // allows.
        Bytes body(600 - kGvcpHeaderSize, 0xAB);
        std::copy(rec.begin(), rec.end(), body.begin());
        return BuildCommand(kFlagAckRequired, kEventDataCmd, reqId, body);
    }
    if (kind == "tiny") return Bytes{kGvcpKey, kFlagAckRequired, 0x00, 0xC0};
    if (kind == "badcmd") {
        uint8_t addr[4] = {0, 0, 0, 0};
        return BuildCommand(kFlagAckRequired, kReadRegCmd, reqId, addr);
    }
    return std::nullopt;
}

void MessageChannel::Send(const Bytes& b, uint32_t ip, uint16_t port) {
    {
        // Takes the lock itself, so callers must not hold it; the socket call then runs outside it
        // and does not hold up posting threads.
        std::lock_guard lock(m_mutex);
        if (m_cablePulled) return;
    }
    SendDatagram(m_socket, b, ip, port, m_device.Identity().ifindex);
}

void MessageChannel::Run() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        std::deque<Pending> todo;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            // Swapping empties the queue in one short lock, which has to be released before Send
            // takes it again.
            todo.swap(m_queue);
        }
        MessageSettings ms = m_device.Message();
        auto now = Clock::now();
        for (auto& p : todo) {
            if (ms.destPort == 0 || ms.destIp == 0)
                continue;  // channel closed: the event is lost, as on a camera
            Send(p.bytes, ms.destIp, ms.destPort);
            if (p.wantsAck && p.bytes.size() >= kGvcpHeaderSize) {
                // Bytes 6 and 7 of the header hold the request id; read it before the next
                // statement moves the bytes away.
                uint16_t id = Get16(&p.bytes[6]);
                m_inFlight[id] = {std::move(p.bytes), now + std::chrono::milliseconds(ms.timeoutMs),
                                  ms.retries,         ms.destIp,
                                  ms.destPort,        ms.timeoutMs};
            }
        }
        // Repeat or give up what timed out.
        for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
            InFlight& f = it->second;
            if (f.deadline > now) {
                ++it;
                continue;
            }
            // Counts repeats, not sends: with 3 retries a message goes out up to 4 times and is
            // given up when the fourth wait ends.
            if (f.triesLeft == 0) {
                ++m_givenUp;
                it = m_inFlight.erase(it);
                continue;
            }
            --f.triesLeft;
            f.deadline = now + std::chrono::milliseconds(f.timeoutMs);
            Send(f.bytes, f.ip, f.port);
            ++it;
        }
        // Sleep until the nearest deadline, 200 ms at most. With 350 and 120 ms left, the value
        // stays 200 and then drops to 120.
        int timeout = 200;
        for (auto& [id, f] : m_inFlight) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(f.deadline - now).count();
            timeout = int(std::clamp<long long>(left, 0, timeout));
        }
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // A timeout or an interrupted poll goes back to the top, where the stop flag and the
        // deadlines are checked.
        if (::poll(fds, 2, timeout) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd counter; left alone it would make every later poll return
            // at once. A post made after the swap keeps it readable, so it is not missed.
            uint64_t v;
            (void)::read(m_wakeFd, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[600];
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(m_socket, buf, sizeof buf, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) break;
                if (n < ssize_t(kGvcpHeaderSize)) continue;
                // An acknowledge starts with its status, which is not examined: one that reports
                // an error ends the repeats too.
                uint16_t answer = Get16(buf + 2), id = Get16(buf + 6);
                if (answer != kEventAck && answer != kEventDataAck) continue;
                // Only the host the message went to answers for it: anyone else on the network
                // could otherwise end the repeats of a message the host never got.
                auto it = m_inFlight.find(id);
                if (it == m_inFlight.end() || ntohl(from.sin_addr.s_addr) != it->second.ip ||
                    ntohs(from.sin_port) != it->second.port)
                    continue;
                // A second acknowledge for the same id finds no entry, so it is not counted again.
                m_inFlight.erase(it);
                ++m_acked;
            }
        }
    }
}

}  // namespace camsim
