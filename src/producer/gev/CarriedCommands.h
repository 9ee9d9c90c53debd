#pragma once
// What this producer carried to its camera through the remote device port that tells old frames
// from new: the acquisition commands, each known by the register it writes and the bytes it
// writes there (a camera may stop by another value of its start register). Listeners hear of
// each on the consumer's thread as it is carried: a start before it is sent, so that every
// packet after the start is noted after it, a stop once the camera acknowledged it. A write of
// other bytes to those registers is neither.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace rg::gev {

class CarriedCommands {
public:
    enum class Event { kStartSending, kStopped };
    using Listener = std::function<void(Event)>;
    // One command: the bytes written at `address`, as the port carries them (empty: unknown).
    struct Command {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };

    void SetAcquisitionCommands(Command start, Command stop);
    bool KnowsAcquisitionCommands() const;

    // The port calls these around each write of `size` bytes at `address` (`data` as sent).
    void BeforeWrite(uint64_t address, const uint8_t* data, size_t size);
    void AfterWrite(uint64_t address, const uint8_t* data, size_t size, bool acknowledged);

    // A listener is called with the record's lock held: Unlisten returns only once no call to
    // it runs, and a listener must not listen or unlisten itself.
    uint64_t Listen(Listener listener);
    void Unlisten(uint64_t id);

private:
    void Tell(Event event);

    mutable std::mutex m_lock;
    Command m_start;
    Command m_stop;
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_next = 1;
};

}  // namespace rg::gev
