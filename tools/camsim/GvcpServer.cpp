/*
 * Runs the control side of a simulated camera over UDP, with control lines steering faults from
 * outside. Run is one poll loop on a single socket: it acts on due timers, then on control lines,
 * then on datagrams. OnDatagram parses a command, lets the device carry it out, passes the
 * resulting effects to the streamer and the message channel, and answers through SendAck, where
 * the fault knobs drop, alter, double or delay the acknowledge. SendTo is the last gate, shut
 * while the cable is pulled. The queue filled by Control is guarded by a mutex; the rest of the
 * loop's state is used without a lock.
 */
#include "GvcpServer.h"

#include "Registers.h"
#include "Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace camsim {

using Clock = std::chrono::steady_clock;

GvcpServer::GvcpServer(Device& device, const Config& config, Knobs& knobs, Streamer& streamer,
                       MessageChannel& messages)
    : m_device(device),
      m_config(config),
      m_knobs(knobs),
      m_streamer(streamer),
      m_messages(messages) {
    // Non-blocking, because Run reads until the socket is empty and must come back to its timers
    // instead of waiting in recvfrom.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) throw std::runtime_error("cannot open the control socket");
    int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(config.gvcpPort);
    // Bound to a given address the socket would not see broadcasts; the address then only
    // decides the identity the camera reports, and it answers from the address asked.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_socket);
        throw std::runtime_error("cannot bind UDP port " + std::to_string(config.gvcpPort));
    }
    socklen_t len = sizeof a;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
    // With a configured port of 0 the system picks a free one, so the port is read back from the
    // socket and not copied from the configuration.
    m_port = ntohs(a.sin_port);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(m_socket);
        throw std::runtime_error("cannot make the control wake-up event");
    }
    // The destructor does not run when a constructor throws, so a log that cannot be opened has to
    // release here what was opened before it. An empty path means no log; append mode keeps the
    // lines of earlier runs.
    auto openLog = [this](const std::string& path, const char* what) -> std::FILE* {
        if (path.empty()) return nullptr;
        if (std::FILE* f = std::fopen(path.c_str(), "a")) return f;
        if (m_resendLog) std::fclose(m_resendLog);
        ::close(m_socket);
        ::close(m_wakeFd);
        throw std::runtime_error(std::string("cannot open the ") + what + " " + path);
    };
    m_resendLog = openLog(config.resendLog, "resend log");
    m_readLog = openLog(config.readLog, "read log");
}

GvcpServer::~GvcpServer() {
    if (m_resendLog) std::fclose(m_resendLog);
    if (m_readLog) std::fclose(m_readLog);
    ::close(m_socket);
    ::close(m_wakeFd);
}

// Hands a line to the loop in Run, which executes it on its own thread. The line is queued before
// the event is written: the other way round, the loop could wake, find the queue empty and leave
// the line lying until the next call.
void GvcpServer::Control(const std::string& line) {
    {
        std::lock_guard lock(m_controlMutex);
        m_controlQueue.push_back(line);
    }
    uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof one);
}

// CLOCK_MONOTONIC in nanoseconds: the clock every process of the machine reads alike.
static long long MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // The seconds are widened before the multiplication, so it is done in 64 bits whatever the
    // width of time_t.
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void GvcpServer::Log(const char* fmt, ...) const {
    if (!m_config.verbose) return;
    // A longer message is cut to 511 characters; vsnprintf always ends it with a zero.
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "camsim: %s\n", b);
}

// Names of the camera features whose writes a test or the demo looks for in the log.
static const char* FeatureRegisterName(uint32_t addr) {
    switch (addr) {
        case reg::kOperatingMode:
            return "OperatingMode";
        case reg::kFilterSpatial:
            return "FilterSpatial";
        case reg::kFilterTemporal:
            return "FilterTemporal";
        case reg::kOutlierRemoval:
            return "OutlierRemoval";
        case reg::kTLParamsLocked:
            return "TLParamsLocked";
        case reg::kAcquisitionStart:
            return "AcquisitionStart";
        case reg::kAcquisitionStop:
            return "AcquisitionStop";
        default:
            return nullptr;
    }
}

// One line per camera feature register written: "write OperatingMode (0x0100010c) = 2".
void GvcpServer::LogWrites(const GvcpCommand& cmd) const {
    // The data bytes are register memory; the camera-area registers are little-endian words.
    auto one = [this](uint32_t addr, const uint8_t* b) {
        // Registers without a name in the table are passed over. The bytes 02 00 00 00 log as 2;
        // the top byte is cast before its shift so that a set high bit does not land in the sign
        // of an int.
        if (const char* name = FeatureRegisterName(addr))
            Log("write %s (0x%08x) = %u", name, addr,
                uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
    };
    if (cmd.command == kWriteRegCmd) {
        // Each register write is a pair of 4-byte address and 4-byte value; an incomplete pair at
        // the end is not read.
        for (size_t i = 0; i + 8 <= cmd.body.size(); i += 8)
            one(Get32(&cmd.body[i]), &cmd.body[i + 4]);
    } else if (cmd.command == kWriteMemCmd && cmd.body.size() >= 8) {
        const uint32_t base = Get32(&cmd.body[0]);
        // The body is a start address followed by data, so the word at body offset 8 belongs to
        // base + 4. Words are counted from the base address, and a tail shorter than four bytes is
        // not read.
        for (size_t i = 4; i + 4 <= cmd.body.size(); i += 4)
            one(base + uint32_t(i - 4), &cmd.body[i]);
    }
}

// The command starts the acquisition: it writes the AcquisitionStart register (as one of its
// registers, or within its memory) with a value that starts, not 0 nor the stop's value.
static bool WritesStart(const GvcpCommand& cmd, bool stopAsStartValue) {
    // A value of 1 starts in either mode; 2 starts only while stopAsStartValue is off.
    const auto starts = [&](const uint8_t* word) {
        const uint32_t v =
            uint32_t(word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24);
        return v != 0 && !(stopAsStartValue && v == 2);
    };
    if (cmd.command == kWriteRegCmd) {
        for (size_t i = 0; i + 8 <= cmd.body.size(); i += 8)
            if (Get32(&cmd.body[i]) == reg::kAcquisitionStart && starts(&cmd.body[i + 4]))
                return true;
    } else if (cmd.command == kWriteMemCmd && cmd.body.size() >= 8) {
        const uint32_t base = Get32(&cmd.body[0]);
        // All four bytes of the register must lie within the written data, which is the body less
        // its 4 address bytes. A write of 8 data bytes beginning 4 below the register just covers
        // it, and its value is then read at body offset 8.
        if (base > reg::kAcquisitionStart ||
            reg::kAcquisitionStart + 4 > base + cmd.body.size() - 4)
            return false;
        return starts(&cmd.body[4 + (reg::kAcquisitionStart - base)]);
    }
    return false;
}

// The address is in host byte order, so its highest byte is printed first.
static std::string Dotted(uint32_t ip) {
    char b[32];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255);
    return b;
}

// Datagrams sent while the cable is pulled are lost, not kept: a delayed answer that falls due in
// that time is gone after plugging in again.
void GvcpServer::SendTo(const Bytes& b, uint32_t ip, uint16_t port) {
    if (m_cablePulled) return;
    SendDatagram(m_socket, b, ip, port, m_device.Identity().ifindex);
}

// Applies the acknowledge knobs in a fixed order: drop, wrong id, then copies and delay. A dropped
// acknowledge returns before the id knob is asked, so it does not use up one of its turns.
// Discovery answers do not pass through here and are untouched by these knobs. The id sits in
// bytes 6 and 7 of the acknowledge.
void GvcpServer::SendAck(Bytes ack, uint32_t ip, uint16_t port) {
    if (m_knobs.DropAck()) {
        Log("acknowledge %u dropped", Get16(&ack[6]));
        return;
    }
    if (m_knobs.AckIdAhead()) {
        const uint16_t id = Get16(&ack[6]);
        // Moves to the following id and skips 0, which is not a valid request id: 7 becomes 8,
        // 65534 becomes 65535, and 65535 becomes 1.
        Put16(&ack[6], uint16_t(id % 65535 + 1));
        Log("acknowledge %u sent with id %u", id, Get16(&ack[6]));
    }
    int copies = m_knobs.AckDuplicate() ? 2 : 1;
    // Both copies of a doubled acknowledge get the same delay: with 50 ms, two entries are queued
    // that fall due about 50 ms from now, and Run sends them.
    uint32_t delay = m_knobs.AckDelayMs();
    for (int i = 0; i < copies; ++i) {
        if (delay == 0)
            SendTo(ack, ip, port);
        else
            m_delayed.push_back({Clock::now() + std::chrono::milliseconds(delay), ip, port, ack});
    }
}

// The order of the branches matters. Discovery and resend requests are answered without going
// through the device's Handle, and a repeated start is caught before Handle so that it is not
// carried out twice.
void GvcpServer::OnDatagram(const uint8_t* data, size_t size, uint32_t ip, uint16_t port) {
    auto cmd = ParseGvcpCommand({data, size});
    if (!cmd) {
        // A whole header whose length field promises more than came: say so when asked to.
        if (size >= kGvcpHeaderSize && data[0] == kGvcpKey && (data[1] & kFlagAckRequired)) {
            // The acknowledge code is the command code plus one, so 0x0080 is answered with
            // 0x0081. Both it and the id come from the header, which is known to be complete here.
            SendAck(
                BuildAck(kStatusInvalidHeader, uint16_t(Get16(data + 2) + 1), Get16(data + 6), {}),
                ip, port);
            Log("short command from %s:%u", Dotted(ip).c_str(), port);
            return;
        }
        Log("ignored %zu bytes from %s:%u", size, Dotted(ip).c_str(), port);
        return;
    }
    Peer peer{ip, port};
    if (cmd->command == kDiscoveryCmd) {
        Log("discovery from %s:%u", Dotted(ip).c_str(), port);
        Bytes ack = m_device.DiscoveryAck(cmd->reqId);
        uint32_t mask = m_device.ReadBE(reg::kCurrentSubnet),
                 own = m_device.ReadBE(reg::kCurrentIp);
        // A host in another subnet cannot be reached by unicast; it may allow a broadcast answer.
        uint32_t dest = ip;
        // The broadcast needs both conditions: the network parts differ under the camera's current
        // mask, and the sender set the flag that allows it. Otherwise the answer goes to the
        // sender's own address.
        if ((ip & mask) != (own & mask) && (cmd->flags & kFlagBroadcastAck)) dest = 0xFFFFFFFFu;
        uint32_t delay = m_device.DiscoveryDelayMs();
        if (delay == 0)
            SendTo(ack, dest, port);
        else
            m_delayed.push_back({Clock::now() + std::chrono::milliseconds(delay), dest, port, ack});
        return;
    }
    if (cmd->command == kPacketResendCmd) {
        // A resend request gets no acknowledge, so one that cannot be parsed is dropped without an
        // answer.
        auto r = ParseResend(*cmd);
        if (!r) return;
        Log("resend block %llu packets %u-%u%s", (unsigned long long)r->blockId, r->firstPacket,
            r->lastPacket, r->extended ? " (64-bit id)" : "");
        if (m_resendLog) {
            // When it came, on the clock every process of the machine shares, and after which
            // start: a host on the same machine tells what it asked for after its own commands.
            std::fprintf(m_resendLog, "%lld %llu %llu %u %u\n", MonotonicNs(),
                         static_cast<unsigned long long>(m_device.Stream().acquisition),
                         static_cast<unsigned long long>(r->blockId), r->firstPacket,
                         r->lastPacket);
            std::fflush(m_resendLog);
        }
        // Requests for other stream channels are logged but not passed on, since only channel 0 is
        // streamed.
        if (r->channel == 0) m_streamer.Resend(*r);
        return;
    }
    // A camera that recognises a retransmission acknowledges it again without carrying it out.
    if (m_lostStartAck && m_lostStartAck->ip == ip && m_lostStartAck->port == port &&
        m_lostStartAck->reqId == cmd->reqId) {
        Log("repeated AcquisitionStart id %u acknowledged", cmd->reqId);
        // The held acknowledge goes through the knobs like any other, then is forgotten, so a
        // further repeat with the same id would reach the device as a new command.
        SendAck(std::move(m_lostStartAck->ack), ip, port);
        m_lostStartAck.reset();
        return;
    }
    // Logged before the device handles it, so refused reads appear too. Each line holds the time,
    // the address from the first four body bytes and the byte count from the last two.
    if (m_readLog && cmd->command == kReadMemCmd && cmd->body.size() >= 8) {
        std::fprintf(m_readLog, "%lld %u %u\n", MonotonicNs(), Get32(&cmd->body[0]),
                     Get16(&cmd->body[6]));
        std::fflush(m_readLog);
    }
    Effects fx;
    // Handle changes the device's state and only notes in fx what others must do. The streamer and
    // the message channel are told below, before the acknowledge is sent.
    Bytes ack = m_device.Handle(*cmd, peer, Clock::now(), fx);
    if (m_config.ackDropStart && Get16(&ack[0]) == kStatusSuccess &&
        WritesStart(*cmd, m_config.stopAsStartValue) && (cmd->flags & kFlagAckRequired)) {
        Log("acknowledge %u of AcquisitionStart lost", cmd->reqId);
        if (fx.streamChanged) m_streamer.Wake();
        // The start has been carried out and the streamer woken; only the acknowledge is held
        // back, until the same address and port repeat the same id. One is held at a time, so a
        // later lost start replaces it.
        m_lostStartAck = LostStartAck{ip, port, cmd->reqId, std::move(ack)};
        return;
    }
    Log("cmd 0x%04x id %u from %s:%u -> status 0x%04x", cmd->command, cmd->reqId,
        Dotted(ip).c_str(), port, Get16(&ack[0]));
    // Refused writes are left out, so a logged value is one the device accepted.
    if (m_config.verbose && Get16(&ack[0]) == kStatusSuccess) LogWrites(*cmd);
    if (fx.streamChanged) m_streamer.Wake();
    if (fx.fireTestPacket) m_streamer.FireTestPacket();
    if (fx.testEvent) m_messages.PostEvent(reg::kEventTest, 0, m_device.Timestamp());
    if (cmd->flags & kFlagAckRequired) SendAck(std::move(ack), ip, port);
}

// The three places that send each keep their own flag, so all must change together. Incoming
// datagrams are dropped in Run while the flag is set.
void GvcpServer::SetCable(bool pulled) {
    m_cablePulled = pulled;
    m_streamer.SetCablePulled(pulled);
    m_messages.SetCablePulled(pulled);
    Log("cable %s", pulled ? "pulled" : "plugged");
}

// Returns false only when the simulator should stop, which is what "vanish" asks for. A command
// that throws, such as "eventdata" with letters that are not hex, is reported and the loop goes
// on.
bool GvcpServer::Execute(const std::string& line) {
    try {
        return ExecuteOrThrow(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camsim: bad control command '%s': %s\n", line.c_str(), e.what());
        return true;
    }
}

bool GvcpServer::ExecuteOrThrow(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) return true;
    // Takes the next word as a number, with def standing in for a missing or unreadable one; an
    // unreadable word is still used up. Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
    auto num = [&](uint64_t def) {
        std::string t;
        if (!(in >> t)) return def;
        try {
            return uint64_t(std::stoull(t, nullptr, 0));
        } catch (...) {
            return def;
        }
    };
    if (word == "pull")
        SetCable(true);
    else if (word == "plug")
        SetCable(false);
    else if (word == "vanish")
        return false;
    else if (word == "event")
        m_messages.PostEvent(uint16_t(num(reg::kEventTest)), 0, m_device.Timestamp());
    else if (word == "eventdata") {
        uint16_t id = uint16_t(num(reg::kEventTest));
        std::string hex;
        in >> hex;
        Bytes data;
        // Two digits make a byte and a lone last digit is left out: "0a1b2" gives 0x0a and 0x1b.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            data.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        m_messages.PostEventData(id, 0, m_device.Timestamp(), data);
    } else if (word == "burst") {
        // At most 10000 events are posted whatever the number given, as the loop serves nothing
        // else meanwhile. The running index is passed along with each event.
        uint64_t n = num(10);
        uint16_t id = uint16_t(num(reg::kEventTest));
        for (uint64_t i = 0; i < std::min<uint64_t>(n, 10000); ++i)
            m_messages.PostEvent(id, i, m_device.Timestamp());
    } else if (word == "malformed") {
        std::string kind;
        in >> kind;
        if (auto b = MessageChannel::Malformed(kind, 0xFFFE))
            m_messages.PostRaw(std::move(*b));
        else
            std::fprintf(stderr, "camsim: unknown malformed kind '%s'\n", kind.c_str());
    } else if (word == "ack-drop-next")
        m_knobs.DropNextAcks(uint32_t(num(1)));
    else if (word == "ack-id-ahead-next")
        m_knobs.AckIdAheadNext(uint32_t(num(1)));
    else if (word == "ack-delay")
        m_knobs.SetAckDelay(uint32_t(num(0)));
    else if (word == "ignore-resend")
        m_knobs.SetIgnoreResend(num(1) != 0);
    else if (word == "resend") {
        // As if a resend request for the whole block had come (late, say).
        ResendRequest r;
        // The packet range must fit the id mode in use: packet ids are 24 bits wide in the
        // standard mode and 32 in the extended one. The request goes straight to the streamer, so
        // it leaves no line in the resend log.
        r.extended = m_device.Stream().extendedIds;
        r.blockId = num(0);
        r.lastPacket = r.extended ? 0xFFFFFFFFu : 0xFFFFFFu;
        m_streamer.Resend(r);
    } else if (word == "loss") {
        // A missing or unreadable number leaves p at 0, which sets the loss to none.
        double p = 0;
        in >> p;
        m_knobs.SetLoss(p);
    } else if (word == "drop") {
        std::string rule;
        in >> rule;
        if (auto r = ParseDropRule(rule))
            m_knobs.AddDrop(*r);
        else
            std::fprintf(stderr, "camsim: bad drop rule '%s'\n", rule.c_str());
    } else
        std::fprintf(stderr, "camsim: unknown control command '%s'\n", word.c_str());
    return true;
}

void GvcpServer::Run(int stopFd, int controlFd) {
    const auto start = Clock::now();
    auto at = [&](int64_t ms) { return start + std::chrono::milliseconds(ms); };
    bool pullDone = false, plugDone = false;
    // With no period set, the due time is the clock's maximum: it never arrives and never shortens
    // the sleep below.
    auto nextPeriodicEvent =
        m_config.eventEveryMs ? at(m_config.eventEveryMs) : Clock::time_point::max();
    for (;;) {
        auto now = Clock::now();
        // Timed knobs
        if (m_config.vanishAtMs >= 0 && now >= at(m_config.vanishAtMs)) {
            Log("vanishing");
            return;
        }
        // The two flags make the timed pull and plug happen once each, so a later "plug" or "pull"
        // line is not undone on the next round.
        if (!pullDone && m_config.pullCableAtMs >= 0 && now >= at(m_config.pullCableAtMs)) {
            pullDone = true;
            SetCable(true);
        }
        // The length counts from the configured pull time: a pull at 2000 ms for 500 ms ends at
        // 2500 ms. A length of 0 or less leaves the cable pulled until a "plug" line.
        if (pullDone && !plugDone && m_config.pullCableForMs > 0 &&
            now >= at(m_config.pullCableAtMs + m_config.pullCableForMs)) {
            plugDone = true;
            SetCable(false);
        }
        if (now >= nextPeriodicEvent) {
            m_messages.PostEvent(reg::kEventTest, 0, m_device.Timestamp());
            // The next event is reckoned from now, so periods missed while the loop was busy are
            // not made up in a burst.
            nextPeriodicEvent = now + std::chrono::milliseconds(m_config.eventEveryMs);
        }
        if (m_device.ExpireHeartbeat(now)) {
            Log("heartbeat lapsed: control privilege released");
            m_streamer.Wake();
        }
        while (!m_delayed.empty() && m_delayed.front().due <= now) {
            SendTo(m_delayed.front().bytes, m_delayed.front().ip, m_delayed.front().port);
            m_delayed.pop_front();
        }

        // Sleep until the next thing to do.
        auto wake = now + std::chrono::milliseconds(200);
        // The extra millisecond puts the wake-up past the lapse, so ExpireHeartbeat finds it due.
        if (auto left = m_device.HeartbeatLeft(now))
            wake = std::min(wake, now + *left + std::chrono::milliseconds(1));
        if (!m_delayed.empty()) wake = std::min(wake, m_delayed.front().due);
        wake = std::min(wake, nextPeriodicEvent);
        // Timed knobs act on time, not at the next datagram.
        if (m_config.vanishAtMs >= 0) wake = std::min(wake, at(m_config.vanishAtMs));
        if (!pullDone && m_config.pullCableAtMs >= 0)
            wake = std::min(wake, at(m_config.pullCableAtMs));
        if (pullDone && !plugDone && m_config.pullCableForMs > 0)
            wake = std::min(wake, at(m_config.pullCableAtMs + m_config.pullCableForMs));
        // The cast drops fractions, so one is added: a wake-up 3.4 ms away gives 4. Rounding down
        // would wake the loop early and make it spin until the time came. A time already past is
        // held at 0 in the call below.
        int timeout =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
        pollfd fds[4] = {{m_socket, POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {m_wakeFd, POLLIN, 0},
                         {controlFd, POLLIN, 0}};
        // The control descriptor comes last so that the count can leave it out. Poll skips a
        // negative stop descriptor, and on a timeout or an interrupted call the loop starts again
        // at the timers.
        int n = ::poll(fds, controlFd >= 0 ? 4 : 3, std::max(timeout, 0));
        if (n <= 0) continue;
        if (stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return;
        if (fds[2].revents & POLLIN) {
            // Reading sets the event's counter back to zero. Several Control calls may have become
            // one wake-up, so the whole queue is taken; swapping it out frees the mutex before the
            // commands run.
            uint64_t v;
            (void)::read(m_wakeFd, &v, sizeof v);
            std::deque<std::string> lines;
            {
                std::lock_guard lock(m_controlMutex);
                lines.swap(m_controlQueue);
            }
            for (const auto& l : lines)
                if (!Execute(l)) return;
        }
        if (controlFd >= 0 && (fds[3].revents & (POLLIN | POLLHUP))) {
            char buf[512];
            ssize_t got = ::read(controlFd, buf, sizeof buf);
            if (got <= 0) {
                // Only this function's copy is cleared; the descriptor itself is not closed here.
                controlFd = -1;  // end of input: keep serving
            } else {
                m_controlBuffer.append(buf, size_t(got));
                size_t nl;
                // One read may bring several lines or part of one. Whole lines are executed in
                // order and the rest waits in the buffer for its newline.
                while ((nl = m_controlBuffer.find('\n')) != std::string::npos) {
                    std::string line = m_controlBuffer.substr(0, nl);
                    m_controlBuffer.erase(0, nl + 1);
                    if (!Execute(line)) return;
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            // The limit of 64 datagrams a round keeps a busy sender from holding up the timers and
            // control lines; what is left makes the next poll return at once.
            for (int i = 0; i < 64; ++i) {
                uint8_t buf[1024];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t got = ::recvfrom(m_socket, buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0) break;
                // Datagrams are still read while the cable is pulled, so that they are lost
                // instead of waiting in the socket to be answered after plugging in.
                if (m_cablePulled) continue;
                OnDatagram(buf, size_t(got), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
            }
        }
    }
}

}  // namespace camsim
