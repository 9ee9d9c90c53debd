/*
 * Answers GVCP datagrams on a UDP socket from a thread of its own, while the test sets the
 * behaviour and inspects state from another. Loop receives a datagram; Handle decodes it, logs it
 * in seen_, applies it to regs_ and mem_, builds the acknowledge and then alters or withholds it
 * as behaviour_ says. mutex_ guards that shared state, and Handle releases it before it sleeps or
 * sends, so the test can look in meanwhile. Commands are handled one at a time, so a delayed
 * answer also holds back those behind it.
 */
#include "FakeGvcpDevice.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace rgtest {

namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void Set16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}
// length is the size of the body alone; the header adds 8 bytes, which is why body offsets in the
// callers start at 8.
std::vector<uint8_t> AckHeader(uint16_t status, uint16_t answer, uint16_t length, uint16_t id) {
    std::vector<uint8_t> v(8 + length, 0);
    Set16(v, 0, status);
    Set16(v, 2, answer);
    Set16(v, 4, length);
    Set16(v, 6, id);
    return v;
}

}  // namespace

sockaddr_in MakeAddress(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

FakeGvcpDevice::FakeGvcpDevice(const sockaddr_in& address, std::string model, std::string serial)
    : model_(std::move(model)), serial_(std::move(serial)), mem_(kMemSize, 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("fake device bind: ") + std::strerror(errno));
    }
    // With port 0 the system picks the port, so the bound address is read back for Address(). The
    // thread starts last because Loop uses what was set up before it.
    socklen_t len = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
    regs_[0x0938] = 3000;
    thread_ = std::thread(&FakeGvcpDevice::Loop, this);
}

FakeGvcpDevice::~FakeGvcpDevice() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

void FakeGvcpDevice::SetBehaviour(const FakeBehaviour& b) {
    std::lock_guard lock(mutex_);
    behaviour_ = b;
    // Restarting both counters makes limits such as oversizeFirst and accessDeniedAfter count from
    // this call.
    answers_ = 0;
    commands_ = 0;
}

FakeBehaviour FakeGvcpDevice::Behaviour() {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

uint32_t FakeGvcpDevice::Reg(uint32_t address) {
    std::lock_guard lock(mutex_);
    return regs_[address];
}

void FakeGvcpDevice::SetReg(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    regs_[address] = value;
}

// The whole range must lie between kMemBase and kMemBase + kMemSize, as it is turned straight into
// iterators: Mem(0x10004, 4) copies mem_[4] to mem_[7].
std::vector<uint8_t> FakeGvcpDevice::Mem(uint32_t address, size_t size) {
    std::lock_guard lock(mutex_);
    return {mem_.begin() + (address - kMemBase), mem_.begin() + (address - kMemBase + size)};
}

std::vector<SeenCommand> FakeGvcpDevice::Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeGvcpDevice::ClearSeen() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

// n is the total since the start or the last ClearSeen, not a number of further commands. A
// command counts once it is logged, which is before its answer goes out.
bool FakeGvcpDevice::WaitSeen(size_t n, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return seenCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return seen_.size() >= n; });
}

void FakeGvcpDevice::Send(const std::vector<uint8_t>& data, const sockaddr_in& to) {
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeGvcpDevice::Loop() {
    uint8_t buf[2048];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short timeout lets an idle thread notice stop_ within about 20 ms, so the
        // destructor's join returns soon.
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 8 && buf[0] == 0x42) Handle(buf, static_cast<size_t>(n), from);
    }
}

// Reads behaviour_, so the caller must hold mutex_.
std::vector<uint8_t> FakeGvcpDevice::DiscoveryAck(uint16_t id) {
    std::vector<uint8_t> v =
        AckHeader(behaviour_.discoveryStatus, behaviour_.discoveryAnswer, 248, id);
    Set32(v, 8 + 0x00, 0x00020000);                              // version 2.0
    Set32(v, 8 + 0x04, behaviour_.bigEndian ? 0x80000000u : 0);  // device mode
    Set32(v, 8 + 0x08, 0x00000011);                              // MAC 00:11:..
    Set32(v, 8 + 0x0C, 0x22334455);
    Set32(v, 8 + 0x24, ntohl(address_.sin_addr.s_addr));
    Set32(v, 8 + 0x34, 0xFFFFFF00);
    std::memcpy(v.data() + 8 + 0x48, "Norvex", 6);
    // The cuts to 31 and, below, 15 bytes leave a zero byte after the longest text.
    std::memcpy(v.data() + 8 + 0x68, model_.data(), std::min<size_t>(model_.size(), 31));
    std::memcpy(v.data() + 8 + 0xD8, serial_.data(), std::min<size_t>(serial_.size(), 15));
    // The header's length stays 248 whatever is sent: the default 256 is exactly 8 + 248, a
    // smaller size cuts the datagram short, a larger one pads it with zeros.
    v.resize(behaviour_.discoverySize, 0);
    return v;
}

void FakeGvcpDevice::Handle(const uint8_t* d, size_t n, const sockaddr_in& from) {
    const uint8_t flags = d[1];
    const uint16_t cmd = Get16(d + 2);
    const uint16_t length = Get16(d + 4);
    const uint16_t id = Get16(d + 6);
    // A header may announce more than arrived: a 12-byte datagram that claims 100 still has a body
    // of 4.
    const size_t body = std::min<size_t>(length, n - 8);
    const uint8_t* b = d + 8;

    std::unique_lock lock(mutex_);
    const FakeBehaviour be = behaviour_;
    // A 16-byte body is four registers to read, but two pairs of address and value to write.
    uint32_t items = cmd == 0x0080                ? body / 4
                     : cmd == 0x0082              ? body / 8
                     : cmd == 0x0084 && body >= 8 ? Get16(b + 6)
                     : cmd == 0x0086 && body >= 4 ? body - 4
                                                  : 0;
    const bool addressed =
        (cmd == 0x0080 || cmd == 0x0082 || cmd == 0x0084 || cmd == 0x0086) && body >= 4;
    // Logged before any decision to stay silent, so a test can count the retries that a mute
    // device ignores.
    seen_.push_back({cmd, id, flags, n, items, from, addressed ? Get32(b) : 0});
    seenCv_.notify_all();
    if (be.mute) return;

    if (cmd == 0x0002) {
        if (!be.answerDiscovery) return;
        auto ack = DiscoveryAck(id);
        lock.unlock();
        if (be.discoveryDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(be.discoveryDelayMs));
        // A second socket gives the answer another source address; the repeat settings do not
        // apply on this path.
        if (be.discoveryReplyFrom != nullptr) {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = MakeAddress(be.discoveryReplyFrom, 0);
            bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            sendto(s, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                   sizeof from);
            close(s);
            return;
        }
        Send(ack, from);
        if (be.discoveryRepeatEveryMs > 0) {
            const auto end = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(be.discoveryRepeatForMs);
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(be.discoveryRepeatEveryMs));
                Send(ack, from);
            }
        }
        return;
    }

    // Discovery has returned by now and is not counted. index starts at 0: with accessDeniedAfter
    // 2, two commands get be.status and the third is refused.
    const int index = commands_++;
    uint16_t status = be.status;
    if (be.accessDeniedAfter >= 0 && index >= be.accessDeniedAfter) status = 0x8006;
    std::vector<uint8_t> ack;
    switch (cmd) {
        case 0x0080: {  // READREG
            ack = AckHeader(status, 0x0081, status ? 0 : static_cast<uint16_t>(4 * items), id);
            if (status) break;
            for (uint32_t i = 0; i < items; ++i) {
                const uint32_t a = Get32(b + 4 * i);
                // An address that was never set reads as 0, because the map creates it. The two
                // addresses below take their value from the behaviour, whatever was written to
                // them.
                uint32_t v = regs_[a];
                if (a == 0x0004) v = be.bigEndian ? 0x80000000u : 0;
                if (a == 0x0934) v = be.capability;
                Set32(ack, 8 + 4 * i, v);
            }
            break;
        }
        case 0x0082: {  // WRITEREG
            ack = AckHeader(status, 0x0083, 4, id);
            if (status) break;
            for (uint32_t i = 0; i < items; ++i) {
                const uint32_t a = Get32(b + 8 * i), v = Get32(b + 8 * i + 4);
                regs_[a] = v;
                // A register inside the memory window also shows up in mem_, in the device's byte
                // order: 0x11223344 is stored as 11 22 33 44 when big-endian, otherwise as 44 33
                // 22 11.
                if (a >= kMemBase && a + 4 <= kMemBase + kMemSize) {
                    for (int k = 0; k < 4; ++k) {
                        const int shift = be.bigEndian ? 24 - 8 * k : 8 * k;
                        mem_[a - kMemBase + k] = static_cast<uint8_t>(v >> shift);
                    }
                }
            }
            Set16(ack, 10, static_cast<uint16_t>(items));
            break;
        }
        case 0x0084: {  // READMEM
            const uint32_t a = body >= 8 ? Get32(b) : 0;
            ack = AckHeader(status, 0x0085, status ? 0 : static_cast<uint16_t>(4 + items), id);
            if (status) break;
            Set32(ack, 8, a);
            for (uint32_t i = 0; i < items; ++i) {
                const uint32_t at = a + i;
                ack[12 + i] = at >= kMemBase && at < kMemBase + kMemSize ? mem_[at - kMemBase] : 0;
            }
            break;
        }
        case 0x0086: {  // WRITEMEM
            const uint32_t a = body >= 4 ? Get32(b) : 0;
            ack = AckHeader(status, 0x0087, 4, id);
            if (status) break;
            for (uint32_t i = 0; i < items; ++i) {
                const uint32_t at = a + i;
                // regs_ is left as it was, so a later READREG of this address does not see the
                // bytes.
                if (at >= kMemBase && at < kMemBase + kMemSize) mem_[at - kMemBase] = b[4 + i];
            }
            Set16(ack, 10, static_cast<uint16_t>(items));
            break;
        }
        default:
            ack = AckHeader(0x8001, static_cast<uint16_t>(cmd + 1), 0, id);  // not implemented
            break;
    }
    // The command has already taken effect; only its acknowledge is lost. answers_ does not
    // advance, so with dropAcks 2 and oversizeFirst 1 the third command gets the oversized answer.
    if (be.dropAcks > 0) {
        --behaviour_.dropAcks;
        return;
    }
    const int answer = answers_++;
    lock.unlock();

    if (be.answerDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(be.answerDelayMs));
    auto stale = ack;
    // The previous id, passing over 0: 7 gives 6, and 1 gives 65535.
    Set16(stale, 6, static_cast<uint16_t>(id == 1 ? 65535 : id - 1));
    if (be.staleFloodMs > 0) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(be.staleFloodMs);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            Send(stale, from);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (be.lateAckBefore) Send(stale, from);
    if (be.wrongIdAhead) Set16(ack, 6, static_cast<uint16_t>(id + 1));
    // Only the datagram grows; the length field in its header still gives the size without the
    // extra bytes.
    if (be.oversizeAlways || answer < be.oversizeFirst) ack.resize(ack.size() + 16, 0xEE);
    Send(ack, from);
    if (be.duplicateAcks) Send(ack, from);
}

}  // namespace rgtest
