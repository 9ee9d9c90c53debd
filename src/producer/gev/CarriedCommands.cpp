#include "gev/CarriedCommands.h"

#include "transport/base/BigEndian.h"

namespace rg::gev {

namespace {

bool Covers(uint64_t address, size_t size, uint32_t reg) {
    return reg != 0 && address <= reg && reg + 4 <= address + size;
}

}  // namespace

void CarriedCommands::SetAcquisitionRegisters(uint32_t start, uint32_t stop) {
    std::lock_guard<std::mutex> g(m_lock);
    m_startRegister = start;
    m_stopRegister = stop;
}

bool CarriedCommands::KnowsAcquisitionCommands() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_startRegister != 0 && m_stopRegister != 0;
}

void CarriedCommands::BeforeWrite(uint64_t address, const uint8_t* data, size_t size) {
    (void)data;
    std::lock_guard<std::mutex> g(m_lock);
    if (Covers(address, size, m_startRegister)) Tell(Event::kStartSending);
}

void CarriedCommands::AfterWrite(uint64_t address, const uint8_t* data, size_t size,
                                 bool acknowledged) {
    (void)data;
    std::lock_guard<std::mutex> g(m_lock);
    if (Covers(address, size, m_stopRegister) && acknowledged) Tell(Event::kStopped);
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
