// The port exports (registers, node-map URLs, port info) and the event-source exports. A port
// handle is any module handle or a remote device port; a buffer handle is neither.

#include "gentl/exports/ExportFrame.h"

using namespace rg::gentl;

namespace {

// The entry line runs before the null test, hence -1 for a missing size. The narrowing to int
// touches the trace alone: where size_t has 64 bits a size of 4294967296 prints as 0, but the port
// gets the caller's own pointer.
int SizeForTrace(const size_t* piSize) {
    return piSize != nullptr ? static_cast<int>(*piSize) : -1;
}

// The tests of the single port functions, in their order: handle, arguments, open system,
// buffer handle. GC_ERR_SUCCESS when the call may go ahead.
GC_ERROR CheckPortCall(const void* hPort, bool argumentsGiven) {
    // Each refusal goes through Reject, so it is already traced and stored when the caller passes
    // it on.
    if (hPort == nullptr) {
        return Reject(GC_ERR_INVALID_HANDLE);
    }
    if (!argumentsGiven) {
        return Reject(GC_ERR_INVALID_PARAMETER);
    }
    // This test stands after the argument test, unlike in the interface and device exports: with
    // no system open, a missing argument is reported as GC_ERR_INVALID_PARAMETER, not as an
    // invalid handle.
    if (NoSystemOpen()) {
        return Reject(GC_ERR_INVALID_HANDLE);
    }
    // Testing for a buffer handle before the lookup lets the caller tell an unsupported kind of
    // handle from an unknown one, which the lookup answers with GC_ERR_INVALID_HANDLE.
    if (IsBufferHandle(hPort)) {
        return Reject(GC_ERR_NOT_IMPLEMENTED);
    }
    return GC_ERR_SUCCESS;
}

// GCReadPort and GCWritePort: the same checks, then one transfer on the port.
template <class Transfer>
GC_ERROR PortTransfer(PORT_HANDLE hPort, const void* pBuffer, size_t* piSize, Transfer&& transfer) {
    if (const GC_ERROR refused = CheckPortCall(hPort, piSize != nullptr && pBuffer != nullptr);
        refused != GC_ERR_SUCCESS) {
        return refused;
    }
    // OnPortAccess does not complete the result as On does, so Complete is called here; without it
    // a failure returned by the port would be neither traced nor stored. Exceptions go to
    // PortGuarded instead, which turns std::out_of_range, for example, into
    // GC_ERR_INVALID_ADDRESS.
    return OnPortAccess(hPort, [&](IPort& port) { return Complete(transfer(port)); });
}

}  // namespace

extern "C" {

GC_API GC_ERROR GC_CALLTYPE GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer,
                                       size_t* piSize) {
    RG_ENTRY("hPort=%p, iAddress=0x%llx, pBuffer=%p, iSize=%d", hPort,
             static_cast<unsigned long long>(iAddress), pBuffer, SizeForTrace(piSize));
    return Frame(__func__, [&] {
        // The read buffer converts to a const pointer for the shared null test only; the lambda
        // captures the original writable one.
        return PortTransfer(hPort, pBuffer, piSize,
                            [&](IPort& port) { return port.ReadPort(iAddress, pBuffer, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer,
                                        size_t* piSize) {
    RG_ENTRY("hPort=%p, iAddress=0x%llx, pBuffer=%p, iSize=%d", hPort,
             static_cast<unsigned long long>(iAddress), pBuffer, SizeForTrace(piSize));
    return Frame(__func__, [&] {
        return PortTransfer(hPort, pBuffer, piSize,
                            [&](IPort& port) { return port.WritePort(iAddress, pBuffer, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    RG_ENTRY("hPort=%p, sURL=%p, piSize=%p", hPort, static_cast<void*>(sURL),
             static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (const GC_ERROR refused = CheckPortCall(hPort, piSize != nullptr);
            refused != GC_ERR_SUCCESS) {
            return refused;
        }
        // On uses the general guard, so an exception from here on is GC_ERR_ERROR and is not
        // mapped to an address or access error. A null sURL is let through for a size query.
        return On<LookupPort>(hPort, [&](auto& port) { return port.GetURL(sURL, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    RG_ENTRY("hPort=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hPort, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        // pBuffer is not part of the test, because a null buffer asks for the size alone.
        if (const GC_ERROR refused = CheckPortCall(hPort, piSize != nullptr && piType != nullptr);
            refused != GC_ERR_SUCCESS) {
            return refused;
        }
        return On<LookupPort>(
            hPort, [&](auto& port) { return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    RG_ENTRY("hPort=%p, piNumURLs=%p", hPort, static_cast<void*>(piNumURLs));
    return CountingFrame(__func__, piNumURLs, [&]() -> GC_ERROR {
        if (const GC_ERROR refused = CheckPortCall(hPort, piNumURLs != nullptr);
            refused != GC_ERR_SUCCESS) {
            return refused;
        }
        return On<LookupPort>(hPort, [&](auto& port) { return port.GetNumURLs(piNumURLs); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex,
                                             URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                             void* pBuffer, size_t* piSize) {
    RG_ENTRY("hPort=%p, iURLIndex=%u, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hPort,
             iURLIndex, iInfoCmd, static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (const GC_ERROR refused = CheckPortCall(hPort, piSize != nullptr && piType != nullptr);
            refused != GC_ERR_SUCCESS) {
            return refused;
        }
        // An index past the last URL is not caught here; the port has to refuse it.
        return On<LookupPort>(hPort, [&](auto& port) {
            return port.GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCReadPortStacked(PORT_HANDLE hPort,
                                              PORT_REGISTER_STACK_ENTRY* pEntries,
                                              size_t* piNumEntries) {
    RG_ENTRY("hPort=%p, pEntries=%p, piNumEntries=%p", hPort, static_cast<void*>(pEntries),
             static_cast<void*>(piNumEntries));
    // Declared outside the frame because it is needed after the frame has returned. The body
    // captures it by reference, so the count survives an early return and also an exception caught
    // by the guard.
    size_t done = 0;
    const GC_ERROR r = Frame(__func__, [&]() -> GC_ERROR {
        // Here the buffer test comes first, even before the null test, so a buffer handle is
        // GC_ERR_NOT_IMPLEMENTED with no system open too.
        if (IsBufferHandle(hPort)) {
            return Reject(GC_ERR_NOT_IMPLEMENTED);
        }
        if (hPort == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (pEntries == nullptr || piNumEntries == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return OnPortAccess(hPort, [&](IPort& port) -> GC_ERROR {
            // Entries are read in array order up to the first failure. If the third of 5 fails,
            // done stays 2, which is both the number of completed reads and the index of the
            // failed entry. The caller's count is the loop limit and must keep its value until the
            // loop ends.
            while (done < *piNumEntries) {
                PORT_REGISTER_STACK_ENTRY& entry = pEntries[done];
                // Each buffer is tested only when its turn comes, so the entries before a null one
                // have already been read.
                if (entry.pBuffer == nullptr) {
                    return Reject(GC_ERR_INVALID_PARAMETER);
                }
                // The size goes in by address, so whatever the port writes to it stays in the
                // caller's entry.
                const GC_ERROR result = port.ReadPort(entry.Address, entry.pBuffer, &entry.Size);
                if (result != GC_ERR_SUCCESS) {
                    return Complete(result);
                }
                ++done;
            }
            // A count of 0 ends here without touching a register, provided the handle names a
            // port.
            return Complete(GC_ERR_SUCCESS);
        });
    });
    // Also after the early refusals (count 0), so the caller always learns how far it got.
    if (piNumEntries != nullptr && LibraryState::IsInitialised()) {
        *piNumEntries = done;
    }
    // Frame has already written the exit line by now, so the trace does not show the count.
    return r;
}

GC_API GC_ERROR GC_CALLTYPE GCWritePortStacked(PORT_HANDLE hPort,
                                               PORT_REGISTER_STACK_ENTRY* pEntries,
                                               size_t* piNumEntries) {
    RG_ENTRY("hPort=%p, pEntries=%p, piNumEntries=%p", hPort, static_cast<void*>(pEntries),
             static_cast<void*>(piNumEntries));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hPort == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piNumEntries == nullptr || pEntries == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The buffer test comes last here, unlike in GCReadPortStacked: a buffer handle with no
        // system open is GC_ERR_INVALID_HANDLE.
        if (IsBufferHandle(hPort)) {
            return Reject(GC_ERR_NOT_IMPLEMENTED);
        }
        return OnPortAccess(hPort, [&](IPort& port) -> GC_ERROR {
            // Writes take effect one by one and nothing is undone. With 4 entries and a failure at
            // index 2, entries 0 and 1 stay written and entry 3 is not attempted.
            for (size_t done = 0; done < *piNumEntries; ++done) {
                PORT_REGISTER_STACK_ENTRY& entry = pEntries[done];
                if (entry.pBuffer == nullptr) {
                    return Reject(GC_ERR_INVALID_PARAMETER);
                }
                const GC_ERROR result = port.WritePort(entry.Address, entry.pBuffer, &entry.Size);
                // Any result other than success stops the loop, and Complete stores it if it is
                // negative.
                if (result != GC_ERR_SUCCESS) {
                    return Complete(result);
                }
            }
            return Complete(GC_ERR_SUCCESS);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID,
                                            EVENT_HANDLE* phEvent) {
    RG_ENTRY("hEventSrc=%p, iEventID=%d, phEvent=%p", hEventSrc, iEventID,
             static_cast<void*>(phEvent));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEventSrc == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phEvent == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        if (IsBufferHandle(hEventSrc)) {
            return Reject(GC_ERR_NOT_IMPLEMENTED);
        }
        // The event type is not tested here; the source decides which types it supports.
        return On<LookupEventSource>(
            hEventSrc, [&](auto& source) { return source.RegisterEvent(iEventID, phEvent); });
    });
}

GC_API GC_ERROR GC_CALLTYPE GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    RG_ENTRY("hEventSrc=%p, iEventID=%d", hEventSrc, iEventID);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEventSrc == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (IsBufferHandle(hEventSrc)) {
            return Reject(GC_ERR_NOT_IMPLEMENTED);
        }
        // There is no event handle to pass: the source and the event type together identify the
        // registration.
        return On<LookupEventSource>(
            hEventSrc, [&](auto& source) { return source.UnregisterEvent(iEventID); });
    });
}

}  // extern "C"
