// The camera's message channel: sends EVENT and EVENTDATA commands to the host named by the
// MCDA and MCP registers, waits MCTT for each acknowledge and repeats the same request up to
// MCRC times. Only an acknowledge from that address and port counts. Many events may be in
// flight at once, so a burst reaches the host as a burst.
#pragma once

#include "Device.h"
#include "Streamer.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace camsim {

class MessageChannel : public EventSink {
public:
    explicit MessageChannel(Device& device, const std::string& bindAddress);
    ~MessageChannel() override;

    void Start();
    void Stop();

    void PostEvent(uint16_t id, uint64_t blockId, uint64_t timestamp) override;
    void PostEventData(uint16_t id, uint64_t blockId, uint64_t timestamp, const Bytes& data);
    // Sends these bytes as they are, expecting no acknowledge (malformed messages).
    void PostRaw(Bytes datagram);
    void SetCablePulled(bool pulled);

    // Kinds: short (length field beyond the datagram), badkey, oversize (600 bytes),
    // tiny (4 bytes), badcmd (a READREG to the host's listener).
    static std::optional<Bytes> Malformed(const std::string& kind, uint16_t reqId);

    // Counters for tests and the log.
    uint64_t Acknowledged() const { return m_acked.load(); }
    uint64_t GivenUp() const { return m_givenUp.load(); }

private:
    struct Pending {
        Bytes bytes;
        bool wantsAck;
    };
    struct InFlight {
        Bytes bytes;
        std::chrono::steady_clock::time_point deadline;
        uint32_t triesLeft;
        uint32_t ip;
        uint16_t port;
        uint32_t timeoutMs;
    };
    void Run();
    void Post(uint16_t command, Bytes body, bool extended);
    uint16_t NextId();
    void Send(const Bytes& b, uint32_t ip, uint16_t port);

    Device& m_device;
    int m_socket = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<Pending> m_queue;
    bool m_stop = false;
    bool m_cablePulled = false;
    uint16_t m_reqId = 0;
    std::map<uint16_t, InFlight> m_inFlight;  // channel thread only
    std::atomic<uint64_t> m_acked{0}, m_givenUp{0};
};

}  // namespace camsim
