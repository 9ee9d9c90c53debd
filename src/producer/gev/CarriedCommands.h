#pragma once
// What this producer carried to its camera through the remote device port that tells old frames
// from new: the acquisition commands, where the device module knows their registers. Listeners
// hear of each on the consumer's thread as it is carried: a start before it is sent, so that
// every packet after the start is noted after it, a stop once the camera acknowledged it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace rg::gev {

class CarriedCommands {
public:
    enum class Event { kStartSending, kStopped };
    using Listener = std::function<void(Event)>;

    // The registers whose writes start and stop the camera's acquisition; 0 for unknown.
    void SetAcquisitionRegisters(uint32_t start, uint32_t stop);
    bool KnowsAcquisitionCommands() const;

    // The port calls these around each write of `size` bytes at `address` (`data` as sent:
    // registers most significant byte first).
    void BeforeWrite(uint64_t address, const uint8_t* data, size_t size);
    void AfterWrite(uint64_t address, const uint8_t* data, size_t size, bool acknowledged);

    // A listener is called with the record's lock held: Unlisten returns only once no call to
    // it runs, and a listener must not listen or unlisten itself.
    uint64_t Listen(Listener listener);
    void Unlisten(uint64_t id);

private:
    void Tell(Event event);

    mutable std::mutex m_lock;
    uint32_t m_startRegister = 0;
    uint32_t m_stopRegister = 0;
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_next = 1;
};

}  // namespace rg::gev
