/*
 * Recognises the acquisition start and stop commands among the writes passing through the port and
 * reports them to listeners. Both write hooks compare the write with a stored command and, on a
 * match, call the listeners in the order they registered. One mutex guards commands and listeners
 * alike and stays held during the calls, so a slow listener delays the write.
 */
#include "gev/CarriedCommands.h"

#include <cstring>

namespace rg::gev {

namespace {

// The write carries the command: it covers the command's bytes and writes exactly those.
bool Carries(const CarriedCommands::Command& c, uint64_t address, const uint8_t* data,
             size_t size) {
    const size_t n = c.bytes.size();
    // The order matters: the first tests keep both unsigned subtractions from wrapping. A 4-byte
    // command at 0x104 inside an 8-byte write at 0x100 has offset 4, and 8 - 4 = 4 just admits it.
    if (n == 0 || data == nullptr || address > c.address || size < n ||
        c.address - address > size - n)
        return false;
    return std::memcmp(data + (c.address - address), c.bytes.data(), n) == 0;
}

}  // namespace

void CarriedCommands::SetAcquisitionCommands(Command start, Command stop) {
    std::lock_guard<std::mutex> g(m_lock);
    m_start = std::move(start);
    m_stop = std::move(stop);
}

bool CarriedCommands::KnowsAcquisitionCommands() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_start.bytes.empty() && !m_stop.bytes.empty();
}

void CarriedCommands::BeforeWrite(uint64_t address, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> g(m_lock);
    if (Carries(m_start, address, data, size)) Tell(Event::kStartSending);
}

void CarriedCommands::AfterWrite(uint64_t address, const uint8_t* data, size_t size,
                                 bool acknowledged) {
    std::lock_guard<std::mutex> g(m_lock);
    if (acknowledged && Carries(m_stop, address, data, size)) Tell(Event::kStopped);
}

uint64_t CarriedCommands::Listen(Listener listener) {
    std::lock_guard<std::mutex> g(m_lock);
    const uint64_t id = m_next++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void CarriedCommands::Unlisten(uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_listeners.erase(id);
}

void CarriedCommands::Tell(Event event) {
    for (auto& [id, listener] : m_listeners)
        listener(event);
}

}  // namespace rg::gev
