#include "gentl/core/CHandleRegistry.h"

#include "platform/ForkHandlers.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <utility>

namespace rg::gentl {

namespace {

// Shared by all kinds, never reset: handles stay unique for the life of the process.
int64_t g_handleCounter = 1;

unsigned KindOf(int64_t value) {
    return static_cast<unsigned>(value & 0xF);
}

template <class Map>
typename Map::mapped_type FindIn(std::recursive_mutex& mutex, Map& map, int64_t key) {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

int64_t MakeHandle(int64_t counter, unsigned kind) {
    if (counter < 0 || counter >= (int64_t{1} << 59)) {
        throw std::runtime_error("Internal error. Out of handles.");
    }
    return counter * 16 + static_cast<int64_t>(kind);
}

void* BufferHandleFromIndex(uint64_t index) {
    return HandleFromValue(MakeHandle(static_cast<int64_t>(index), kHandleBuffer));
}

int64_t BufferIndexOfHandle(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    return KindOf(value) == kHandleBuffer ? (value >> 4) : -1;
}

bool IsBufferHandle(const void* handle) {
    return KindOf(ValueOfHandle(handle)) == kHandleBuffer;
}

namespace {

std::atomic<CHandleRegistry*> g_registry{nullptr};

// What a forked child inherits of the tables: raw storage, never destroyed, in which the
// parent's objects stay reachable (a later fork of the child leaves the earlier ones behind).
struct Inherited {
    std::map<int64_t, std::shared_ptr<IModule>> modules;
    std::map<int64_t, std::shared_ptr<IPort>> ports;
    std::map<int64_t, std::shared_ptr<IEventSource>> eventSources;
    std::map<int64_t, std::shared_ptr<IEvent>> events;
};
alignas(Inherited) unsigned char g_inherited[sizeof(Inherited)];

}  // namespace

CHandleRegistry& CHandleRegistry::Instance() {
    static CHandleRegistry registry;
    return registry;
}

CHandleRegistry::CHandleRegistry() {
    // Without the handlers a child that exits may wait for the parent's threads; nothing else
    // can be done about it here.
    (void)rg::InstallForkHandlers<CHandleRegistry, g_registry>();
    g_registry = this;
}

CHandleRegistry::~CHandleRegistry() {
    g_registry = nullptr;
    // Modules a consumer left open are released (and their threads joined) when the library
    // is unloaded; their destructors may still call Remove, which then finds empty tables.
    Clear();
}

void CHandleRegistry::BeforeFork() {
    m_mutex.lock();
}

void CHandleRegistry::AfterForkInParent() {
    m_mutex.unlock();
}

void CHandleRegistry::AfterForkInChild() {
    // The child's only thread: the lock taken before the fork is replaced, not unlocked (its
    // owner is the parent's thread). Moving the tables allocates nothing.
    new (&m_mutex) std::recursive_mutex();
    new (g_inherited) Inherited{std::move(m_modules), std::move(m_ports), std::move(m_eventSources),
                                std::move(m_events)};
    m_modules.clear();
    m_ports.clear();
    m_eventSources.clear();
    m_events.clear();
}

int64_t CHandleRegistry::NextHandle(unsigned kind) {
    const int64_t counter = g_handleCounter++;
    return MakeHandle(counter, kind);
}

template <class Map>
void* CHandleRegistry::AddTo(Map& map, unsigned kind, typename Map::mapped_type object) {
    std::lock_guard lock(m_mutex);
    const int64_t handle = NextHandle(kind);
    map.emplace(handle, std::move(object));
    return HandleFromValue(handle);
}

void* CHandleRegistry::AddModule(std::shared_ptr<IModule> module) {
    return AddTo(m_modules, kHandleModule, std::move(module));
}

void* CHandleRegistry::AddPort(std::shared_ptr<IPort> port) {
    return AddTo(m_ports, kHandleRemotePort, std::move(port));
}

void* CHandleRegistry::AddEvent(std::shared_ptr<IEvent> event) {
    return AddTo(m_events, kHandleEvent, std::move(event));
}

std::shared_ptr<IModule> CHandleRegistry::FindModule(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    if (KindOf(value) != kHandleModule) {
        return {};
    }
    return FindIn(m_mutex, m_modules, value);
}

std::shared_ptr<IPort> CHandleRegistry::FindPort(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    switch (KindOf(value)) {
        case kHandleModule:
            return FindIn(m_mutex, m_modules, value);
        case kHandleRemotePort:
            return FindIn(m_mutex, m_ports, value);
        default:
            return {};
    }
}

std::shared_ptr<IEventSource> CHandleRegistry::FindEventSource(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    switch (KindOf(value)) {
        case kHandleModule:
            return FindIn(m_mutex, m_modules, value);
        case kHandleEventSource:
            return FindIn(m_mutex, m_eventSources, value);
        default:
            return {};
    }
}

std::shared_ptr<IEvent> CHandleRegistry::FindEvent(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    if (KindOf(value) != kHandleEvent) {
        return {};
    }
    return FindIn(m_mutex, m_events, value);
}

bool CHandleRegistry::Remove(const void* handle) {
    const int64_t value = ValueOfHandle(handle);
    // Declared before the lock: destroyed after it is released.
    std::shared_ptr<void> released;
    std::lock_guard lock(m_mutex);
    auto take = [&](auto& map) {
        auto it = map.find(value);
        if (it == map.end()) {
            return false;
        }
        released = std::move(it->second);
        map.erase(it);
        return true;
    };
    switch (KindOf(value)) {
        case kHandleModule:
            return take(m_modules);
        case kHandleRemotePort:
            return take(m_ports);
        case kHandleEventSource:
            return take(m_eventSources);
        case kHandleEvent:
            return take(m_events);
        default:
            return false;
    }
}

void CHandleRegistry::Clear() {
    decltype(m_modules) modules;
    decltype(m_ports) ports;
    decltype(m_eventSources) eventSources;
    decltype(m_events) events;
    {
        std::lock_guard lock(m_mutex);
        modules.swap(m_modules);
        ports.swap(m_ports);
        eventSources.swap(m_eventSources);
        events.swap(m_events);
    }
    // Released one by one in this order; a destructor that calls Remove finds empty tables.
    auto release = [](auto& map) {
        while (!map.empty()) {
            auto node = map.extract(map.begin());
            node.mapped().reset();
        }
    };
    release(modules);
    release(ports);
    release(eventSources);
    release(events);
}

void CHandleRegistry::Destroy() {
    Instance().Clear();
}

void CHandleRegistry::SetCounterForTesting(int64_t counter) {
    std::lock_guard lock(Instance().m_mutex);
    g_handleCounter = counter;
}

int64_t CHandleRegistry::CounterForTesting() {
    std::lock_guard lock(Instance().m_mutex);
    return g_handleCounter;
}

}  // namespace rg::gentl
