/*
 * Answers whether the NIC driver can serve a local address, and makes the grabber that uses it.
 * Both paths turn the address into an adapter name and that into MAC text, the key the driver
 * knows adapters by. The check looks the text up among the driver's bindings; creation hands it to
 * the base class's Open, which does the remaining setup. Creation does not run the check itself.
 */
#include "transport/gvsp/CStreamGrabberNi.h"

#include <new>

#include "transport/base/LxTrace.h"
#include "transport/gvsp/StreamGrabberAddresses.h"
#include "transport/posix/NetworkAdapters.h"

namespace LxImp::Posix {

LxStatus IsNicDriverAvailable(const sockaddr_in& local) {
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO, "Trying to open device %s.",
             CStreamGrabberNi::kControlDeviceName);
    // Owned here, so each return below lets go of the device.
    std::unique_ptr<IControlDevice> device;
    // The driver answers kNicNoAdapter when the machine has no adapter of its kind.
    LxStatus s = ProbeControlDevice(CStreamGrabberNi::kControlDeviceName, kNicNoAdapter, &device);
    if (s != LX_OK) return s;
    char adapter[256];
    if ((s = FindAdapterName(local, adapter, sizeof adapter, nullptr)) != LX_OK) return s;
    char mac[17];
    if ((s = GetAdapterMacText(adapter, mac)) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed retrieve MAC address for adapter %s. Status = 0x%08x.", adapter,
                 LxValue(s));
        return s;
    }
    s = FindBinding(device.get(), 1024, ToDriverText(mac), "NIC driver");
    // No match is an ordinary answer, traced as information and returned unchanged, so callers
    // must tell it from LX_OK.
    if (s == LX_I_NO_DATA)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO,
                 "Fallen through. Adapter %s with MAC address %s not found.", adapter, mac);
    return s;
}

LxStatus CStreamGrabberNi::Create(uint16_t channel, const sockaddr_in& camera,
                                  const sockaddr_in& local, const sockaddr_in& multicast,
                                  Lx::StreamGrabber** out) {
    if (!out) return LX_E_INVALID_PARAMETER;
    *out = nullptr;
    // Nothing is allocated until the addresses and the MAC lookup have succeeded, so these early
    // returns have nothing to release and leave *out null.
    if (const LxStatus s = CheckStreamAddresses(camera, local, multicast); s != LX_OK) return s;
    char adapter[256];
    LxStatus s = FindAdapterName(local, adapter, sizeof adapter, nullptr);
    if (s != LX_OK) return s;
    char mac[17];
    if ((s = GetAdapterMacText(adapter, mac)) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed retrieve MAC address for adapter %s. Status = 0x%08x.", adapter,
                 LxValue(s));
        return s;
    }
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO, "Adapter %s has MAC address %s.", adapter, mac);
    auto* g = new (std::nothrow) CStreamGrabberNi;
    if (!g) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to allocate NI stream grabber.");
        return LX_E_OUT_OF_MEMORY;
    }
    // The unqualified name is this class's constant, which hides the base's.
    return Open(g, kControlDeviceName, mac, channel, camera, local, multicast, out);
}

LxStatus CStreamGrabberNi::GetType(Lx::StreamGrabberType* type) {
    // A null pointer is tolerated and still answers LX_OK.
    if (type) *type = Lx::kStreamGrabberNi;
    return LX_OK;
}

}  // namespace LxImp::Posix
