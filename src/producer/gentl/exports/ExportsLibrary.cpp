// GCInitLib, GCCloseLib, GCGetInfo, GCGetLastError.

#include <atomic>

#include "gentl/info/CDefaultSystemInfo.h"
#include "gentl/exports/ExportFrame.h"
#include "platform/BufferPageHold.h"

using namespace rg::gentl;

namespace {

// Set by the first successful GCInitLib of the process, never cleared.
std::atomic<bool> g_noErrorStored{false};

// The thread that loads the library starts with "not initialised" as its last error.
[[maybe_unused]] const bool g_loadError = (StoreLastErrorCode(GC_ERR_NOT_INITIALIZED), true);

}  // namespace

extern "C" {

GC_API GC_ERROR GC_CALLTYPE GCInitLib(void) {
    RG_ENTRY("");
    GC_ERROR r = GC_ERR_SUCCESS;
    {
        std::lock_guard lock(LibraryState::LifecycleMutex());
        if (LibraryState::IsInitialised()) {
            r = Reject(GC_ERR_RESOURCE_IN_USE);
        } else {
            try {
                LibraryState::SetInitialised(CreateSystemInfo());
                if (!g_noErrorStored.exchange(true)) {
                    StoreLastError(GC_ERR_SUCCESS, "No Error");
                }
            } catch (...) {
                r = GC_ERR_ERROR;
            }
        }
    }
    TraceExit(__func__, r);
    return r;
}

GC_API GC_ERROR GC_CALLTYPE GCCloseLib(void) {
    RG_ENTRY("");
    GC_ERROR r = GC_ERR_SUCCESS;
    std::lock_guard lock(LibraryState::LifecycleMutex());
    if (!LibraryState::IsInitialised()) {
        r = RejectNotInitialised();
    } else {
        if (void* system = LibraryState::OpenSystem()) {
            TLClose(system);
        }
        try {
            LibraryState::SetInitialised(nullptr);
        } catch (...) {
            r = GC_ERR_ERROR;
        }
        ClearLastError();
        try {
            CHandleRegistry::Destroy();
        } catch (...) {
            r = GC_ERR_ERROR;
        }
        // Buffer memory kept for a reopen has no reopen to wait for: it leaves now, and the
        // timer that would have given it back has ended before the library can be unloaded.
        rg::BufferPageHold::Instance().ReleaseAll();
    }
    TraceExit(__func__, r);
    return r;
}

GC_API GC_ERROR GC_CALLTYPE GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize) {
    RG_ENTRY("iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", iInfoCmd, static_cast<void*>(piType),
             pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&] {
        IEnumerationInfoPtr root = LibraryState::RootInfo();
        if (!root) {
            return RejectNotInitialised();
        }
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return Guarded([&] {
            return Complete(
                root->GetInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer, piSize));
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    RG_ENTRY("piErrorCode=%p, sErrText=%p, piSize=%p", static_cast<void*>(piErrorCode),
             static_cast<void*>(sErrText), static_cast<void*>(piSize));
    GC_ERROR r = GC_ERR_SUCCESS;
    if (!LibraryState::IsInitialised()) {
        r = RejectNotInitialised();
    } else if (piErrorCode == nullptr || piSize == nullptr) {
        // Reading the last error never changes it, not even when the read is refused.
        RG_TRACE(kTraceResult, 2, "%s", GetErrorText(GC_ERR_INVALID_PARAMETER));
        r = GC_ERR_INVALID_PARAMETER;
    } else {
        try {
            // Traces its own failures.
            r = GetLastErrorInfo(piErrorCode, sErrText, piSize);
        } catch (...) {
            r = GC_ERR_ERROR;
        }
    }
    TraceExit(__func__, r);
    return r;
}

}  // extern "C"
