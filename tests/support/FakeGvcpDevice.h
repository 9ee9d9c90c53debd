#pragma once
// An in-process GVCP device for tests: answers discovery, register and memory commands from a
// register map on its own thread, with knobs for the misbehaviour of real devices. Written from
// the protocol on its own (no code shared with the library) so the two readings check each
// other.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rgtest {

struct FakeBehaviour {
    bool mute = false;           // never answers anything
    int dropAcks = 0;            // drops the first N acknowledges
    bool lateAckBefore = false;  // sends an ack of the previous id before each answer
    bool wrongIdAhead = false;   // answers with id + 1
    uint16_t status = 0;         // GVCP status of every register/memory answer
    int accessDeniedAfter = -1;  // from the Nth command on, answers ACCESS_DENIED
    int oversizeFirst = 0;       // the first N answers carry 16 bytes too many
    bool oversizeAlways = false;
    bool duplicateAcks = false;  // every answer twice
    int staleFloodMs = 0;        // before answering, sends stale acks for this long
    int answerDelayMs = 0;
    bool bigEndian = true;  // device mode bit 31
    uint32_t capability = 0x1 | 0x2 | 0x08 | 0x10;
    // discovery
    bool answerDiscovery = true;
    size_t discoverySize = 256;
    uint16_t discoveryAnswer = 0x0003;
    uint16_t discoveryStatus = 0;
    int discoveryRepeatEveryMs = 0;  // keep answering this often (a flooding peer)
    int discoveryRepeatForMs = 0;
    int discoveryDelayMs = 0;
    const char* discoveryReplyFrom = nullptr;  // answer discovery from a socket bound here
};

struct SeenCommand {
    uint16_t command;
    uint16_t id;
    uint8_t flags;
    size_t size;
    uint32_t items;  // registers, pairs or memory bytes
    sockaddr_in from;
    uint32_t address;  // the first register or memory address (0 when there is none)
};

class FakeGvcpDevice {
public:
    // Binds address (port 0 = any free port); discovery answers carry the given identity.
    explicit FakeGvcpDevice(const sockaddr_in& address, std::string model = "FakeCam",
                            std::string serial = "0001");
    ~FakeGvcpDevice();
    FakeGvcpDevice(const FakeGvcpDevice&) = delete;
    FakeGvcpDevice& operator=(const FakeGvcpDevice&) = delete;

    sockaddr_in Address() const { return address_; }
    void SetBehaviour(const FakeBehaviour& b);
    FakeBehaviour Behaviour();
    uint32_t Reg(uint32_t address);
    void SetReg(uint32_t address, uint32_t value);
    std::vector<uint8_t> Mem(uint32_t address, size_t size);
    std::vector<SeenCommand> Seen();
    void ClearSeen();
    // Waits until at least n commands were seen.
    bool WaitSeen(size_t n, int timeoutMs);

    static constexpr uint32_t kMemBase = 0x10000;
    static constexpr uint32_t kMemSize = 0x4000;

private:
    void Loop();
    void Handle(const uint8_t* data, size_t size, const sockaddr_in& from);
    void Send(const std::vector<uint8_t>& data, const sockaddr_in& to);
    std::vector<uint8_t> DiscoveryAck(uint16_t id);

    int fd_ = -1;
    sockaddr_in address_{};
    std::string model_, serial_;
    std::mutex mutex_;
    std::condition_variable seenCv_;
    FakeBehaviour behaviour_;
    std::map<uint32_t, uint32_t> regs_;
    std::vector<uint8_t> mem_;
    std::vector<SeenCommand> seen_;
    int commands_ = 0;
    int answers_ = 0;
    uint16_t lastId_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

sockaddr_in MakeAddress(const char* ip, uint16_t port);

}  // namespace rgtest
