// The interface and device exports. IFGetInfo, IFClose, DevGetInfo and DevClose are answered
// by the parent module: the child's ID is taken first, then the parent is called, so no
// child lock is ever held while the parent's is taken.

#include "gentl/exports/ExportFrame.h"

using namespace rg::gentl;

namespace {

// Open flags: the standard's 0 to 4 and the custom range from 1000, compared unsigned.
bool ValidOpenFlags(DEVICE_ACCESS_FLAGS flags) {
    // The cast to unsigned decides how negative values fare. 4 passes the first test and 1000 the
    // second, 5 and 999 fail both, and -1 becomes 4294967295, which counts as a custom value and
    // passes.
    const auto value = static_cast<uint32_t>(flags);
    return value <= DEVICE_ACCESS_EXCLUSIVE || value >= DEVICE_ACCESS_CUSTOM_ID;
}

}  // namespace

extern "C" {

// Refusals come in a fixed order: handle first, then arguments, then the registry lookup. A null
// handle with a null count pointer is therefore GC_ERR_INVALID_HANDLE, while an unknown but
// non-null handle with a null count pointer is GC_ERR_INVALID_PARAMETER. The other exports of this
// file that test arguments keep the same order, and callers can see it in the codes.
GC_API GC_ERROR GC_CALLTYPE IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    RG_ENTRY("hIface=%p, piNumDevices=%p", hIface, static_cast<void*>(piNumDevices));
    // The exit line reads the count through the caller's pointer after the body has run.
    // TraceExitCount prints 0 for a null pointer; on a refused call it prints what the caller's
    // variable already held.
    return CountingFrame(__func__, piNumDevices, [&]() -> GC_ERROR {
        // The open-system test also covers a forked child: the fork handler clears the open system
        // there, so a handle inherited from the parent process is refused before the registry is
        // asked.
        if (NoSystemOpen() || hIface == nullptr) {
            // Reject both traces and stores the code. The frame itself stores nothing, so a plain
            // return of the code here would leave an older last error for the caller to read.
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piNumDevices == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The lookup yields a shared pointer that On holds until the operation returns, so the
        // interface stays alive even if another thread closes it meanwhile. A handle of another
        // type, such as a device's, gives an empty lookup and GC_ERR_INVALID_HANDLE.
        return On<LookupInterface>(hIface,
                                   [&](auto& iface) { return iface.GetNumDevices(piNumDevices); });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID,
                                          size_t* piSize) {
    // The index is traced as signed, so 4294967295 appears as -1; the interface still receives the
    // unsigned value.
    RG_ENTRY("hIface=%p, iIndex=%d, sIDeviceID=%p, piSize=%p", hIface, static_cast<int>(iIndex),
             static_cast<void*>(sIDeviceID), static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Only the size pointer is required. A null sIDeviceID is passed on, because GenTL callers
        // use it to ask for the needed size before they supply a buffer.
        if (piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupInterface>(
            hIface, [&](auto& iface) { return iface.GetDeviceID(iIndex, sIDeviceID, piSize); });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged,
                                               uint64_t iTimeout) {
    // The cast makes the argument match %llu on platforms where uint64_t is unsigned long rather
    // than unsigned long long.
    RG_ENTRY("hIface=%p, pbChanged=%p, iTimeout=%llu", hIface, static_cast<void*>(pbChanged),
             static_cast<unsigned long long>(iTimeout));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Neither pbChanged nor the timeout is tested here: a null pbChanged reaches the
        // interface, which has to cope with it.
        return On<LookupInterface>(
            hIface, [&](auto& iface) { return iface.UpdateDeviceList(pbChanged, iTimeout); });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID,
                                            DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pBuffer, size_t* piSize) {
    // The entry line is written before any argument is tested, so a null ID can reach it;
    // TextOrNull keeps a null pointer away from %s.
    RG_ENTRY("hIface=%p, sDeviceID='%s', iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hIface,
             TextOrNull(sDeviceID), iInfoCmd, static_cast<void*>(piType), pBuffer,
             static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (sDeviceID == nullptr || piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The device is named by its ID alone and needs no device handle. DevGetInfo ends in this
        // same interface method, so a change to it affects both exports.
        return On<LookupInterface>(hIface, [&](auto& iface) {
            return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    RG_ENTRY("hIface=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hIface, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The parent lambda ignores the interface and takes the one open system of the library
        // state. The ID handed to the second lambda points into a string local to OnParentOf, so
        // it is valid only during the call.
        return OnParentOf<LookupInterface, LookupSystem>(
            hIface, [](auto&) { return LibraryState::OpenSystem(); },
            [&](auto& system, const char* id) {
                return system.GetInterfaceInfo(id, iInfoCmd, piType, pBuffer, piSize);
            });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFClose(IF_HANDLE hIface) {
    RG_ENTRY("hIface=%p", hIface);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The looked-up interface is held across CloseInterface. The system can drop its own
        // reference during the close without destroying the object under the running call.
        return OnParentOf<LookupInterface, LookupSystem>(
            hIface, [](auto&) { return LibraryState::OpenSystem(); },
            [&](auto& system, const char* id) { return system.CloseInterface(id); });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID,
                                         DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) {
    RG_ENTRY("hIface=%p, sDeviceID='%s', iOpenFlags=%d, phDevice=%p", hIface, TextOrNull(sDeviceID),
             iOpenFlags, static_cast<void*>(phDevice));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The flags are judged before the lookup, so a value such as 5 is GC_ERR_INVALID_PARAMETER
        // even when the handle turns out to be unknown.
        if (sDeviceID == nullptr || phDevice == nullptr || !ValidOpenFlags(iOpenFlags)) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupInterface>(
            hIface, [&](auto& iface) { return iface.OpenDevice(sDeviceID, iOpenFlags, phDevice); });
    });
}

GC_API GC_ERROR GC_CALLTYPE IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    RG_ENTRY("hIface=%p, phSystem=%p", hIface, static_cast<void*>(phSystem));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hIface == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phSystem == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The answer comes from the interface itself, not from LibraryState::OpenSystem(), and
        // phSystem stays untouched if the lookup fails.
        return On<LookupInterface>(hIface, [&](auto& iface) {
            *phSystem = iface.GetParent();
            // Complete traces a success but stores nothing, so an earlier last error of the thread
            // survives this call.
            return GC_ERR_SUCCESS;
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    RG_ENTRY("hDevice=%p, piNumDataStreams=%p", hDevice, static_cast<void*>(piNumDataStreams));
    return CountingFrame(__func__, piNumDataStreams, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piNumDataStreams == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The lookup accepts device handles only; an interface handle passed by mistake comes back
        // as GC_ERR_INVALID_HANDLE.
        return On<LookupDevice>(
            hDevice, [&](auto& device) { return device.GetNumDataStreams(piNumDataStreams); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                              DS_HANDLE* phDataStream) {
    RG_ENTRY("hDevice=%p, sDataStreamID='%s', phDataStream=%p", hDevice, TextOrNull(sDataStreamID),
             static_cast<void*>(phDataStream));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (sDataStreamID == nullptr || phDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The stream ID is only tested for null here; whether it names a stream is for the device
        // to decide.
        return On<LookupDevice>(hDevice, [&](auto& device) {
            return device.OpenDataStream(sDataStreamID, phDataStream);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    RG_ENTRY("hDevice=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hDevice, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // Unlike an interface, whose parent is the open system, a device names its own parent.
        // That handle is looked up in turn, and if it no longer names an interface the call ends
        // with GC_ERR_INVALID_HANDLE.
        return OnParentOf<LookupDevice, LookupInterface>(
            hDevice, [](auto& device) { return device.GetParent(); },
            [&](auto& parent, const char* id) {
                return parent.GetDeviceInfo(id, iInfoCmd, piType, pBuffer, piSize);
            });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevClose(DEV_HANDLE hDevice) {
    RG_ENTRY("hDevice=%p", hDevice);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The close goes through the interface by device ID, with device and interface both held
        // until CloseDevice returns.
        return OnParentOf<LookupDevice, LookupInterface>(
            hDevice, [](auto& device) { return device.GetParent(); },
            [&](auto& parent, const char* id) { return parent.CloseDevice(id); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    RG_ENTRY("hDevice=%p, phRemoteDevice=%p", hDevice, static_cast<void*>(phRemoteDevice));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phRemoteDevice == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The handle returned here is for the remote device's port. It is distinct from hDevice,
        // which the port functions also accept as a port of its own.
        return On<LookupDevice>(hDevice,
                                [&](auto& device) { return device.GetPort(phRemoteDevice); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex,
                                               char* sDataStreamID, size_t* piSize) {
    RG_ENTRY("hDevice=%p, iIndex=%u, sDataStreamID=%p, piSize=%p", hDevice, iIndex,
             static_cast<void*>(sDataStreamID), static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The index is not range-checked here, and a null sDataStreamID is passed on as a size
        // query; both are left to the device.
        return On<LookupDevice>(hDevice, [&](auto& device) {
            return device.GetDataStreamID(iIndex, sDataStreamID, piSize);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
    RG_ENTRY("hDevice=%p, phIface=%p", hDevice, static_cast<void*>(phIface));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDevice == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phIface == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The interface handle is written only once the device has been found, so a refused call
        // leaves phIface as it was.
        return On<LookupDevice>(hDevice, [&](auto& device) {
            *phIface = device.GetParent();
            return GC_ERR_SUCCESS;
        });
    });
}

}  // extern "C"
