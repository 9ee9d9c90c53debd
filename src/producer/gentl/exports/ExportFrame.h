#pragma once
// The frame every exported function runs in: entry trace, initialised test, argument and
// handle tests, lookup of the object, one call of its operation, result trace and last-error
// storage, exception mapping, exit trace. No exception and no object crosses the interface.

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "gentl/core/ErrorText.h"
#include "GenTL.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/interfaces/IDevice.h"
#include "gentl/interfaces/IEnumerationInfo.h"
#include "gentl/interfaces/IEvent.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/interfaces/IStream.h"
#include "gentl/interfaces/ISystem.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/CRegisterMap.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

// Library state read by every export. Reads are safe from any thread; GCInitLib, GCCloseLib,
// TLOpen and TLClose change it one at a time under LifecycleMutex().
class LibraryState {
public:
    static bool IsInitialised();
    static IEnumerationInfoPtr RootInfo();
    static void* OpenSystem();

    static std::recursive_mutex& LifecycleMutex();
    static void SetInitialised(IEnumerationInfoPtr rootInfo);  // null root: not initialised
    static void SetOpenSystem(void* handle);
};

// Lookups: empty when the handle is unknown or names an object of another type.
std::shared_ptr<ISystem> LookupSystem(const void* handle);
std::shared_ptr<IInterface> LookupInterface(const void* handle);
std::shared_ptr<IDevice> LookupDevice(const void* handle);
std::shared_ptr<IStream> LookupStream(const void* handle);
std::shared_ptr<IPort> LookupPort(const void* handle);
std::shared_ptr<IEventSource> LookupEventSource(const void* handle);
std::shared_ptr<IEvent> LookupEvent(const void* handle);

// Traces the code's text (failures at level 2) and stores it as the caller's last error.
GC_ERROR Reject(GC_ERROR code);
// The not-initialised answer: traced, never stored.
GC_ERROR RejectNotInitialised();
// The result of a module operation: traced (level 2 on failure, 5 on success), stored when
// negative. -10001 ("stored already") is returned unchanged and keeps what the module stored
// during this export's call; a module that stored nothing in the call leaves GC_ERR_ERROR with
// the generic text, never an earlier call's error. A failure whose code the module stored with
// a text during the call keeps that text: the consumer reads the cause, under the code the
// function returned, rather than the code's general text.
GC_ERROR Complete(GC_ERROR result);
// Marks the start of an export's call, for Complete.
void BeginCall();
void TraceExit(const char* function, GC_ERROR result);
void TraceExitCount(const char* function, GC_ERROR result, const uint32_t* count);

// Runs f (lookup and operation) inside the frame's exception guard.
template <class F>
GC_ERROR Guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        RG_TRACE(kTraceResult, 2, "%s", e.what());
    } catch (...) {
        RG_TRACE(kTraceResult, 2, "%s", "Unknown exception.");
    }
    StoreLastErrorCode(GC_ERR_ERROR);
    return GC_ERR_ERROR;
}

// The guard of the port read and write functions: register-map refusals become address and
// access errors. Any other failure of a register's action (a stream destination whose port
// another socket holds, say) is GC_ERR_ERROR with the failure's own text, so the consumer reads
// the cause rather than the code's general text.
template <class F>
GC_ERROR PortGuarded(F&& f) {
    GC_ERROR code = GC_ERR_ERROR;
    try {
        return f();
    } catch (const std::invalid_argument& e) {
        RG_TRACE(kTraceResult, 2, "%s", e.what());
        code = GC_ERR_INVALID_ADDRESS;
    } catch (const std::out_of_range& e) {
        RG_TRACE(kTraceResult, 2, "%s", e.what());
        code = GC_ERR_INVALID_ADDRESS;
    } catch (const CRegisterMap::access_error& e) {
        RG_TRACE(kTraceResult, 2, "%s", e.what());
        code = GC_ERR_ACCESS_DENIED;
    } catch (const std::exception& e) {
        RG_TRACE(kTraceResult, 2, "%s", e.what());
        return StoreLastError(GC_ERR_ERROR, e.what());
    } catch (...) {
        RG_TRACE(kTraceResult, 2, "%s", "Unknown exception.");
    }
    StoreLastErrorCode(code);
    return code;
}

// The frame's lookup and call: the object the handle names (an empty lookup is
// GC_ERR_INVALID_HANDLE, traced and stored), then one operation whose result is completed,
// all inside the exception guard.
template <auto Lookup, class Call>
GC_ERROR On(const void* handle, Call&& call) {
    return Guarded([&]() -> GC_ERROR {
        auto object = Lookup(handle);
        if (!object) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return Complete(call(*object));
    });
}

// The same for the port read and write functions, with their own guard.
template <class Call>
GC_ERROR OnPortAccess(const void* handle, Call&& call) {
    return PortGuarded([&]() -> GC_ERROR {
        auto port = LookupPort(handle);
        if (!port) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return call(*port);
    });
}

// Parent-routed calls: the child is looked up, then the parent that parentOf(child) names;
// the child's ID is taken before the parent is called, and both stay held until it returns.
template <auto LookupChild, auto LookupParent, class ParentOf, class Call>
GC_ERROR OnParentOf(const void* child, ParentOf&& parentOf, Call&& call) {
    return Guarded([&]() -> GC_ERROR {
        auto object = LookupChild(child);
        if (!object) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        auto parent = LookupParent(parentOf(*object));
        if (!parent) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        const std::string id = object->GetID();
        return Complete(call(*parent, id.c_str()));
    });
}

// Runs body unless the library is not initialised, then writes the exit line.
template <class Body>
GC_ERROR Frame(const char* function, Body&& body) {
    BeginCall();
    const GC_ERROR r = LibraryState::IsInitialised() ? body() : RejectNotInitialised();
    TraceExit(function, r);
    return r;
}

template <class Body>
GC_ERROR CountingFrame(const char* function, const uint32_t* count, Body&& body) {
    BeginCall();
    const GC_ERROR r = LibraryState::IsInitialised() ? body() : RejectNotInitialised();
    TraceExitCount(function, r, count);
    return r;
}

inline bool NoSystemOpen() {
    return LibraryState::OpenSystem() == nullptr;
}
inline const char* TextOrNull(const char* text) {
    return text != nullptr ? text : "NULL";
}

}  // namespace rg::gentl

// The entry line of an export, named after the function it stands in (its __func__), followed
// by the arguments as the format spells them. The exit line comes from Frame(__func__, ...).
#define RG_ENTRY(format, ...)                                                              \
    RG_TRACE(::rg::gentl::kTraceEntryExit, 4, "--> Entry to GenTL::%s: " format, __func__, \
             ##__VA_ARGS__)
