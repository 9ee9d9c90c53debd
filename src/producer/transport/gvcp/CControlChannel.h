#pragma once
// Implementation of Lx::ControlChannel. One lock serialises every transaction (callers'
// threads and the heartbeat): it is held from taking the request id until the acknowledge is
// parsed, so ids and acknowledges never interleave. Properties are atomics, read and written
// without the lock.

#include "transport/posix/CAsyncCallback.h"
#include "transport/posix/CRefCounted.h"
#include "transport/posix/CRetriggerableTimer.h"
#include "transport/gvcp/ControlChannel.h"
#include "transport/gvcp/GvcpPackets.h"
#include "transport/posix/LxSocket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <mutex>
#include <optional>
#include <vector>

namespace LxImp {

class CControlChannel final : public Lx::ControlChannel, public CRefCounted {
public:
    // Bootstrap registers the channel uses.
    static constexpr uint32_t kRegDeviceMode = 0x0004;
    static constexpr uint32_t kRegGvcpCapability = 0x0934;
    static constexpr uint32_t kRegHeartbeatTimeout = 0x0938;
    static constexpr uint32_t kRegCcp = 0x0A00;
    static constexpr uint32_t kRegMcp = 0x0B00;
    static constexpr uint32_t kRegMcda = 0x0B10;
    static constexpr uint32_t kRegMctt = 0x0B14;
    static constexpr uint32_t kRegMcrc = 0x0B18;
    static constexpr uint32_t kRegScp0 = 0x0D00;
    static constexpr uint32_t kRegScda0 = 0x0D18;
    static constexpr uint32_t kStreamChannelStride = 0x40;
    // GVCP capability bits.
    static constexpr uint32_t kCapConcatenation = 0x1;
    static constexpr uint32_t kCapWriteMem = 0x2;
    static constexpr uint32_t kCapEvent = 0x08;
    static constexpr uint32_t kCapEventData = 0x10;

    static constexpr uint32_t kDefaultTimeoutMs = 200;
    static constexpr uint32_t kDefaultRetries = 2;
    static constexpr uint32_t kDefaultHeartbeatMs = 3000;
    static constexpr uint32_t kMinHeartbeatMs = 500;
    // Datagrams already waiting that a transaction discards before it sends (more than a
    // receive buffer holds of acknowledges; the rest is skipped by id).
    static constexpr int kMaxStaleDrain = 512;

    enum class CommandKind { ReadRegs, WriteRegs, ReadBytes, WriteBytes };

    explicit CControlChannel(const sockaddr_in& device);

    LxStatus Open(uint32_t accessFlags);

    LxStatus Release() override;
    LxStatus GetProperty(uint32_t tag, void* buffer, uint32_t bufferSize, uint32_t* size) override;
    LxStatus SetProperty(uint32_t tag, const void* buffer, uint32_t size) override;
    LxStatus ReadReg(const uint32_t* addresses, uint32_t* values, uint32_t count) override;
    LxStatus WriteReg(const uint32_t* addresses, const uint32_t* values, uint32_t count) override;
    LxStatus ReadMem(uint32_t address, void* buffer, uint32_t size) override;
    LxStatus WriteMem(uint32_t address, const void* data, uint32_t size) override;
    LxStatus OpenStreamChannel(uint32_t index, const sockaddr_in& hostAddress) override;
    LxStatus CloseStreamChannel(uint32_t index) override;
    LxStatus SetHeartbeatTimeout(uint32_t milliseconds) override;
    LxStatus SetCommandDuplication(bool on) override;
    LxStatus AddSurpriseRemovalCallback(SurpriseRemovalCallback* callback) override;
    LxStatus RemoveSurpriseRemovalCallback(SurpriseRemovalCallback* callback) override;
    LxStatus OpenMessageChannel(const sockaddr_in& hostAddress, uint32_t transmissionTimeoutMs,
                                uint16_t retryCount) override;
    LxStatus CloseMessageChannel() override;

    class CHeartbeatTimer final : public Posix::CRetriggerableTimer {
    public:
        explicit CHeartbeatTimer(CControlChannel* channel) : m_channel(channel) {}
        ~CHeartbeatTimer() override { StopAndWait(); }
        void OnTimer() override;
        void Shutdown() { StopAndWait(); }

    private:
        CControlChannel* m_channel;
    };

    // The loss notice. Each subscriber is told once, whenever it subscribed: one that comes
    // after the loss (a module that opened late) is told on its own run.
    class CSurpriseRemovalCallback final : public Posix::CAsyncCallback {
    public:
        explicit CSurpriseRemovalCallback(CControlChannel* channel) : m_channel(channel) {}
        ~CSurpriseRemovalCallback() override { CancelAndWait(); }
        void Run() override;
        // Both answer true when a run is to be queued: the device is lost and a subscriber has
        // not been told yet.
        bool Add(SurpriseRemovalCallback* cb);
        bool DeviceLost();
        void Remove(SurpriseRemovalCallback* cb);

    private:
        // Recursive: a subscriber may remove itself, or add another, from inside its notice.
        std::recursive_mutex m_lock;
        std::vector<SurpriseRemovalCallback*> m_callbacks;
        std::vector<SurpriseRemovalCallback*> m_told;
        bool m_lost = false;
        CControlChannel* m_channel;
    };

private:
    ~CControlChannel() override;

    // One command/acknowledge exchange. command holds the header and body (the request id is
    // filled in here); ack receives the acknowledge, *received its size.
    LxStatus Transact(uint8_t* command, size_t commandSize, uint8_t* ack, size_t ackSize,
                      uint32_t timeoutMs, uint32_t retries, size_t* received);
    LxStatus Command(CommandKind kind, uint8_t* command, size_t commandSize, size_t ackSize,
                     uint32_t count,
                     const std::function<LxStatus(std::span<const uint8_t>)>& parse);
    LxStatus WriteMemEmulated(uint32_t address, const uint8_t* data, uint32_t size);
    void HandleDeviceLost();  // channel lock held
    void QueueSurpriseRemoval();
    void NoteSendFailure();  // channel lock held
    void HeartbeatTick();
    LxStatus WriteHeartbeatRegister(uint32_t ms);
    LxStatus WriteRegister(uint32_t address, uint32_t value) {
        return WriteReg(&address, &value, 1);
    }
    LxStatus ReadRegister(uint32_t address, uint32_t* value) { return ReadReg(&address, value, 1); }
    bool HasPrivilege() const { return (m_accessFlags.load() & 0x3) != 0; }

    sockaddr_in m_device;
    CSurpriseRemovalCallback m_surpriseRemoval{this};
    LxSocketHandle m_socket = LX_INVALID_SOCKET;
    std::mutex m_lock;            // the channel lock
    uint16_t m_requestId = 1;     // under m_lock
    bool m_disconnected = false;  // under m_lock
    // Since when every send failed; empty after a send that worked. Under m_lock.
    std::optional<std::chrono::steady_clock::time_point> m_sendFailingSince;
    std::atomic<uint32_t> m_accessFlags{0};
    std::atomic<uint32_t> m_deviceMode{0};
    std::atomic<uint32_t> m_gvcpCapability{0};
    std::atomic<uint32_t> m_heartbeatTimeout{kDefaultHeartbeatMs};
    std::array<std::atomic<uint32_t>, PropertyCount> m_properties;
    std::atomic<bool> m_commandDuplication{false};
    CHeartbeatTimer m_heartbeat{this};
};

}  // namespace LxImp
