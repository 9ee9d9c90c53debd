// The camera's state behind its control channel: registers, features, control privilege. It
// answers GVCP register and memory commands; sockets, timing and faults live elsewhere
// (GvcpServer, Streamer, MessageChannel). Thread-safe: one lock guards everything.
#pragma once

#include "Config.h"
#include "GenicamXml.h"
#include "Privilege.h"
#include "Protocol.h"
#include "RegisterSpace.h"
#include "camsim_scene.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace camsim {

struct NetworkIdentity {
    uint32_t ip = 0x7F000001;  // host order
    uint32_t mask = 0xFF000000;
    uint32_t gateway = 0;
    std::array<uint8_t, 6> mac{0x02, 0x4E, 0x56, 0x00, 0x00, 0x01};
    int ifindex = 0;  // interface of the address; 0: not known
};

// What the streamer needs, taken as one consistent snapshot.
struct StreamSettings {
    bool streaming = false;  // channel open (SCP port set) and acquisition running
    uint32_t destIp = 0;
    uint16_t destPort = 0;
    uint32_t packetSize = 1500;
    bool doNotFragment = false;
    uint32_t packetDelayTicks = 0;
    bool extendedIds = false;
    bool singleFrame = false;
    bool frameEvents = false;
    double frameRate = 30.0;
    uint64_t acquisition = 0;           // AcquisitionStart commands so far
    uint64_t acquisitionStartTime = 0;  // the clock's reading at the last AcquisitionStart
    camsim_scene scene{};
};

struct MessageSettings {
    uint32_t destIp = 0;
    uint16_t destPort = 0;  // 0: channel closed
    uint32_t timeoutMs = 300;
    uint32_t retries = 2;
    bool extendedIds = false;  // events in the 64-bit block id form
};

// Side effects of a command that the sockets and threads act on.
struct Effects {
    bool streamChanged = false;
    bool fireTestPacket = false;
    bool testEvent = false;
    bool privilegeLost = false;
};

class Device {
public:
    using Clock = std::chrono::steady_clock;

    Device(const Config& config, const NetworkIdentity& net);

    // Handles READREG, WRITEREG, READMEM, WRITEMEM and unknown commands from `peer`. Returns the
    // acknowledge (also when the command did not ask for one; the caller decides).
    Bytes Handle(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now, Effects& fx);

    // The DISCOVERY_ACK for a request id.
    Bytes DiscoveryAck(uint16_t reqId) const;
    uint32_t DiscoveryDelayMs() const;

    // Ends a lapsed privilege (closing stream and message channel); true when it did.
    bool ExpireHeartbeat(Clock::time_point now);
    // Time left on the holder's heartbeat, if a privilege is held.
    std::optional<Clock::duration> HeartbeatLeft(Clock::time_point now) const;

    StreamSettings Stream() const;
    MessageSettings Message() const;
    // Changes with every change of the stream settings, so a frame in flight can stop.
    uint64_t StreamGeneration() const { return m_streamGeneration.load(); }

    // The streamer reports its source port and the end of an acquisition of a set number of
    // frames; given its number (AcquisitionStart commands up to it), only while no other one
    // has started.
    void SetStreamSourcePort(uint16_t port);
    void SetMessageSourcePort(uint16_t port);
    void AcquisitionEnded(uint64_t acquisition = 0);

    // Timestamp in ticks of 1 ns since start (or the last reset, less the steps back).
    uint64_t Timestamp() const;
    // Moves the clock by `ms` milliseconds (back when negative; it stops at 0).
    void StepClock(int64_t ms);

    const DescriptionFile& Description() const { return m_file; }
    // Fixed at start, so read without the lock.
    const NetworkIdentity& Identity() const { return m_net; }
    std::optional<Peer> Holder() const;

    // Raw register access for tests and the control input.
    uint32_t ReadBE(uint32_t addr) const;
    uint32_t ReadLE(uint32_t addr) const;

private:
    uint16_t ReadRegs(const GvcpCommand& cmd, const Peer& peer, Bytes& body);
    uint16_t WriteRegs(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now, Bytes& body,
                       Effects& fx);
    uint16_t ReadMem(const GvcpCommand& cmd, const Peer& peer, Bytes& body);
    uint16_t WriteMem(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now, Bytes& body,
                      Effects& fx);
    // Writes one word (device memory order) after the access checks; applies its effect.
    uint16_t WriteWord(uint32_t addr, const uint8_t* bytes, const Peer& peer, Clock::time_point now,
                       Effects& fx);
    uint16_t WriteCameraWord(uint32_t addr, uint32_t value, Effects& fx);
    void UpdateDerived();
    // The clock's value now (lock held).
    uint64_t ClockNow() const;
    uint64_t ClockAt(Clock::time_point at) const;
    // The counter's value `ns` nanoseconds from the epoch: its tick and width applied.
    uint64_t Count(int64_t ns) const;
    void CloseChannels();
    void StoreSet(uint32_t index);
    void LoadSet(uint32_t index);

    mutable std::mutex m_mutex;
    Config m_config;
    NetworkIdentity m_net;
    RegisterSpace m_regs;
    Privilege m_privilege;
    DescriptionFile m_file;
    Clock::time_point m_epoch;
    bool m_acquiring = false;
    uint64_t m_acquisitions = 0;  // AcquisitionStart commands so far
    uint64_t m_acquisitionStartTime = 0;
    std::array<uint32_t, 3> m_componentEnable{1, 1, 1};
    std::array<uint32_t, 3> m_pixelFormat{0x026000C0, 0x01100007, 0x011000C7};
    uint32_t m_eventNotification = 0;
    struct Set {
        uint32_t operatingMode = 0, filterSpatial = 1, filterTemporal = 1, outlierRemoval = 1;
        uint32_t rectification = 1, exposureBits = 0;
        int32_t calibOffset = 0;
    };
    std::array<Set, 4> m_sets{};
    std::atomic<uint64_t> m_streamGeneration{1};
};

}  // namespace camsim
