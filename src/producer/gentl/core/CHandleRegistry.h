#pragma once
// Every GenTL handle the producer gives out is a number, never an object address:
// counter * 16 + kind. The registry maps the numbers of modules, remote device ports and
// events back to their objects; buffer handles share the layout but are computed from the
// buffer index and never registered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "gentl/interfaces/IEvent.h"
#include "gentl/interfaces/IEventSource.h"
#include "gentl/interfaces/IModule.h"
#include "gentl/interfaces/IPort.h"

namespace rg::gentl {

enum HandleKind : unsigned {
    kHandleModule = 0,
    kHandleRemotePort = 1,
    kHandleEventSource = 2,  // reserved: its table stays empty
    kHandleEvent = 3,
    kHandleBuffer = 6,
};

// counter * 16 + kind; std::runtime_error "Internal error. Out of handles." when the product
// leaves the signed 64-bit range.
int64_t MakeHandle(int64_t counter, unsigned kind);
void* BufferHandleFromIndex(uint64_t index);
// The buffer index of a kind-6 handle, -1 for any other.
int64_t BufferIndexOfHandle(const void* handle);
bool IsBufferHandle(const void* handle);

inline void* HandleFromValue(int64_t value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}
inline int64_t ValueOfHandle(const void* handle) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

class CHandleRegistry {
public:
    // The library-wide registry. It lives until the library is unloaded: GCCloseLib empties it
    // but never frees it, so a lookup on one thread cannot meet freed memory.
    static CHandleRegistry& Instance();

    void* AddModule(std::shared_ptr<IModule> module);
    void* AddPort(std::shared_ptr<IPort> port);
    void* AddEvent(std::shared_ptr<IEvent> event);

    std::shared_ptr<IModule> FindModule(const void* handle);
    // Kind 0: the module as its port; kind 1: a remote device port.
    std::shared_ptr<IPort> FindPort(const void* handle);
    // Kind 0: the module's event-source part, sharing ownership with the module.
    std::shared_ptr<IEventSource> FindEventSource(const void* handle);
    std::shared_ptr<IEvent> FindEvent(const void* handle);

    // Erases the entry; true when there was one. The object's last reference, if this was it,
    // is released after the registry mutex is unlocked, so its destructor may take module locks.
    bool Remove(const void* handle);

    // Empties every table (GCCloseLib). Objects are released after the tables have been
    // emptied and outside the registry mutex. The handle counter keeps counting.
    static void Destroy();

    // Fork handlers. A forked child has only the thread that forked: the modules the parent
    // opened are the parent's (their threads are not in the child, their camera is the
    // parent's). The child's registry starts empty with a fresh lock; the parent's objects are
    // kept reachable and never released there, so no close, join or camera command of the
    // child's (nor its exit) reaches them.
    void BeforeFork();
    void AfterForkInParent();
    void AfterForkInChild();

    // Moves the handle counter, so that tests can reach its end without 2^59 registrations.
    static void SetCounterForTesting(int64_t counter);
    static int64_t CounterForTesting();

    CHandleRegistry(const CHandleRegistry&) = delete;
    CHandleRegistry& operator=(const CHandleRegistry&) = delete;

private:
    CHandleRegistry();
    ~CHandleRegistry();
    int64_t NextHandle(unsigned kind);
    // Registers the object under a new handle of the kind; the counter moves even when the
    // handle cannot be made (the exception reaches the caller, nothing is registered).
    template <class Map>
    void* AddTo(Map& map, unsigned kind, typename Map::mapped_type object);
    void Clear();

    std::recursive_mutex m_mutex;
    std::map<int64_t, std::shared_ptr<IModule>> m_modules;
    std::map<int64_t, std::shared_ptr<IPort>> m_ports;
    std::map<int64_t, std::shared_ptr<IEventSource>> m_eventSources;
    std::map<int64_t, std::shared_ptr<IEvent>> m_events;
};

}  // namespace rg::gentl
