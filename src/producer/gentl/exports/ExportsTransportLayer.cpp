// The eight transport-layer exports. One transport layer is open at a time; its handle is the
// library state's open system.

#include "gentl/exports/ExportFrame.h"
#include "gentl/modules/ProducerSeams.h"

using namespace rg::gentl;

namespace {

// The null test is needed because OpenSystem() is null while nothing is open; without it, a null
// handle would then compare equal and pass as open. Just the addresses are compared, so a stale
// handle is not read through.
bool IsOpenSystem(const void* hTL) {
    return hTL != nullptr && hTL == LibraryState::OpenSystem();
}

}  // namespace

extern "C" {

// Opens in a fixed order: create the module, open it, register it for a handle, record that handle
// as the open system, and finally give it to the caller. A failure before registration therefore
// leaves no handle behind and the library state unchanged.
GC_API GC_ERROR GC_CALLTYPE TLOpen(TL_HANDLE* phTL) {
    RG_ENTRY("phTL=%p", static_cast<void*>(phTL));
    return Frame(__func__, [&]() -> GC_ERROR {
        // Held until the export returns and shared with TLClose. Without it, two threads could
        // both see no open system and each open one.
        std::lock_guard lock(LibraryState::LifecycleMutex());
        IEnumerationInfoPtr root = LibraryState::RootInfo();
        if (!root) {
            return RejectNotInitialised();
        }
        // Tested before the output pointer: a second open with a null phTL gives
        // GC_ERR_RESOURCE_IN_USE, not GC_ERR_INVALID_PARAMETER.
        if (LibraryState::OpenSystem() != nullptr) {
            return Reject(GC_ERR_RESOURCE_IN_USE);
        }
        if (phTL == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return Guarded([&]() -> GC_ERROR {
            std::shared_ptr<ISystem> system = CreateSystemModule(root);
            if (!system) {
                return Reject(GC_ERR_ERROR);
            }
            const GC_ERROR r = Complete(system->Open());
            // A module that failed to open is not registered; the local shared pointer lets go of
            // it on return.
            if (r != GC_ERR_SUCCESS) {
                return r;
            }
            void* handle = nullptr;
            try {
                handle = CHandleRegistry::Instance().AddModule(system);
            } catch (...) {
                // Opened but never published: close it again so nothing it holds stays open.
                system->Close();
                // Passed on so that the surrounding Guarded turns the failure into an error code;
                // the open system is still unset at this point.
                throw;
            }
            LibraryState::SetOpenSystem(handle);
            system->SetHandle(handle);
            *phTL = handle;
            return GC_ERR_SUCCESS;
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLClose(TL_HANDLE hTL) {
    RG_ENTRY("hTL=%p", hTL);
    return Frame(__func__, [&]() -> GC_ERROR {
        // The same mutex as in TLOpen, so the handle check and the closing cannot interleave with
        // an open.
        std::lock_guard lock(LibraryState::LifecycleMutex());
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return Guarded([&]() -> GC_ERROR {
            // The local shared pointer keeps the system alive until Close has returned, even if
            // its registration is dropped meanwhile. A failed lookup returns before the open
            // system is cleared.
            std::shared_ptr<ISystem> system = LookupSystem(hTL);
            if (!system) {
                return Reject(GC_ERR_INVALID_HANDLE);
            }
            // Forgotten first: the system counts as closed even if closing it throws.
            LibraryState::SetOpenSystem(nullptr);
            system->Close();
            return Complete(GC_ERR_SUCCESS);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
    RG_ENTRY("hTL=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hTL, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        // A closed library is reported before the arguments are looked at. After that, a foreign
        // handle shares GC_ERR_INVALID_PARAMETER with the null pointers, where the other exports
        // here use GC_ERR_INVALID_HANDLE.
        if (NoSystemOpen()) {
            return Reject(GC_ERR_NOT_INITIALIZED);
        }
        if (!IsOpenSystem(hTL) || piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupSystem>(
            hTL, [&](auto& system) { return system.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    RG_ENTRY("hTL=%p, piNumIfaces=%p", hTL, static_cast<void*>(piNumIfaces));
    // CountingFrame receives the count pointer before the body has tested it for null, so it has
    // to cope with null itself.
    return CountingFrame(__func__, piNumIfaces, [&]() -> GC_ERROR {
        if (NoSystemOpen()) {
            return Reject(GC_ERR_NOT_INITIALIZED);
        }
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piNumIfaces == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupSystem>(hTL,
                                [&](auto& system) { return system.GetNumInterfaces(piNumIfaces); });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID,
                                             size_t* piSize) {
    RG_ENTRY("hTL=%p, iIndex=%d, sID=%p, piSize=%p", hTL, static_cast<int>(iIndex),
             static_cast<void*>(sID), static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        // Covers the closed library as well: with no system open, IsOpenSystem is false for any
        // handle. sID is not tested and may reach the system as null.
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupSystem>(
            hTL, [&](auto& system) { return system.GetInterfaceID(iIndex, sID, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID,
                                               INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                               void* pBuffer, size_t* piSize) {
    // The id is traced before its null check, and %s with a null pointer is undefined, hence
    // TextOrNull.
    RG_ENTRY("hTL=%p, sIfaceID='%s', iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hTL,
             TextOrNull(sIfaceID), iInfoCmd, static_cast<void*>(piType), pBuffer,
             static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // A missing id has its own code and is tested ahead of the output pointers, so it wins
        // when both are null. TLOpenInterface answers a null id with GC_ERR_INVALID_PARAMETER
        // instead.
        if (sIfaceID == nullptr) {
            return Reject(GC_ERR_INVALID_ID);
        }
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupSystem>(hTL, [&](auto& system) {
            return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID,
                                            IF_HANDLE* phIface) {
    RG_ENTRY("hTL=%p, phIface=%p", hTL, static_cast<void*>(phIface));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (sIfaceID == nullptr || phIface == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The system writes the interface handle through phIface; this export does not touch it.
        return On<LookupSystem>(
            hTL, [&](auto& system) { return system.OpenInterface(sIfaceID, phIface); });
    });
}

GC_API GC_ERROR GC_CALLTYPE TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged,
                                                  uint64_t iTimeout) {
    RG_ENTRY("hTL=%p, pbChanged=%p, iTimeout=%llu", hTL, static_cast<void*>(pbChanged),
             static_cast<unsigned long long>(iTimeout));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen()) {
            return Reject(GC_ERR_NOT_INITIALIZED);
        }
        if (!IsOpenSystem(hTL)) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // pbChanged is handed on without a null test, and the timeout is left to the system.
        return On<LookupSystem>(
            hTL, [&](auto& system) { return system.UpdateInterfaceList(pbChanged, iTimeout); });
    });
}

}  // extern "C"
