#include "gentl/exports/ExportFrame.h"

#include <pthread.h>

#include <atomic>

namespace rg::gentl {

namespace {

std::atomic<bool> g_initialised{false};
std::atomic<void*> g_openSystem{nullptr};
std::mutex g_rootMutex;
IEnumerationInfoPtr g_rootInfo;

// A forked child has no system open: the parent's is the parent's (see CHandleRegistry).
void ForgetSystemInChild() {
    g_openSystem.store(nullptr);
}
[[maybe_unused]] const bool g_forkHandled =
    ::pthread_atfork(nullptr, nullptr, &ForgetSystemInChild) == 0;

// The calling thread's count of stored errors when its current export call began.
thread_local uint64_t t_storesAtCallStart = 0;

// Whether the module stored `code` with a text of its own during the current call.
bool DescribedDuringCall(GC_ERROR code) {
    if (LastErrorStoreCount() == t_storesAtCallStart) return false;
    const CLastError stored = PeekLastError();
    return stored.code == code && stored.hasMessage;
}

// A module answers -10001 after storing its failure during the call. One that stored nothing
// would leave an earlier call's error in place, whose text names a cause that is not this one's:
// that becomes GC_ERR_ERROR with the generic text instead.
void EnsureStoredDuringCall() {
    if (LastErrorStoreCount() != t_storesAtCallStart && PeekLastError().code < 0) return;
    ClearLastError();
    StoreLastErrorCode(kErrorStoredByModule);
}

}  // namespace

bool LibraryState::IsInitialised() {
    return g_initialised.load();
}

IEnumerationInfoPtr LibraryState::RootInfo() {
    std::lock_guard lock(g_rootMutex);
    return g_rootInfo;
}

void* LibraryState::OpenSystem() {
    return g_openSystem.load();
}

std::recursive_mutex& LibraryState::LifecycleMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void LibraryState::SetInitialised(IEnumerationInfoPtr rootInfo) {
    IEnumerationInfoPtr previous;
    {
        std::lock_guard lock(g_rootMutex);
        previous = std::move(g_rootInfo);
        g_rootInfo = std::move(rootInfo);
        g_initialised.store(g_rootInfo != nullptr);
    }
}

void LibraryState::SetOpenSystem(void* handle) {
    g_openSystem.store(handle);
}

GC_ERROR Reject(GC_ERROR code) {
    RG_TRACE(kTraceResult, 2, "%s", GetErrorText(code));
    StoreLastErrorCode(code);
    return code;
}

GC_ERROR RejectNotInitialised() {
    RG_TRACE(kTraceResult, 2, "%s", GetErrorText(GC_ERR_NOT_INITIALIZED));
    return GC_ERR_NOT_INITIALIZED;
}

void BeginCall() {
    t_storesAtCallStart = LastErrorStoreCount();
}

GC_ERROR Complete(GC_ERROR result) {
    RG_TRACE(kTraceResult, result != 0 ? 2 : 5, "%s", GetErrorText(result));
    if (result == kErrorStoredByModule) {
        EnsureStoredDuringCall();
    } else if (result < 0 && !DescribedDuringCall(result)) {
        StoreLastErrorCode(result);
    }
    return result;
}

void TraceExit(const char* function, GC_ERROR result) {
    RG_TRACE(kTraceEntryExit, 5, "<-- Exit from GenTL::%s: Status = 0x%08x", function,
             static_cast<unsigned>(result));
}

void TraceExitCount(const char* function, GC_ERROR result, const uint32_t* count) {
    RG_TRACE(kTraceEntryExit, 5, "<-- Exit from GenTL::%s: Status = 0x%08x  Num=%u", function,
             static_cast<unsigned>(result), count != nullptr ? *count : 0u);
}

std::shared_ptr<ISystem> LookupSystem(const void* handle) {
    return std::dynamic_pointer_cast<ISystem>(CHandleRegistry::Instance().FindModule(handle));
}

std::shared_ptr<IInterface> LookupInterface(const void* handle) {
    return std::dynamic_pointer_cast<IInterface>(CHandleRegistry::Instance().FindModule(handle));
}

std::shared_ptr<IDevice> LookupDevice(const void* handle) {
    return std::dynamic_pointer_cast<IDevice>(CHandleRegistry::Instance().FindModule(handle));
}

std::shared_ptr<IStream> LookupStream(const void* handle) {
    return std::dynamic_pointer_cast<IStream>(CHandleRegistry::Instance().FindModule(handle));
}

std::shared_ptr<IPort> LookupPort(const void* handle) {
    return CHandleRegistry::Instance().FindPort(handle);
}

std::shared_ptr<IEventSource> LookupEventSource(const void* handle) {
    return CHandleRegistry::Instance().FindEventSource(handle);
}

std::shared_ptr<IEvent> LookupEvent(const void* handle) {
    return CHandleRegistry::Instance().FindEvent(handle);
}

}  // namespace rg::gentl
