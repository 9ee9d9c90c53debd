#pragma once
// Stream grabber on the NIC performance driver ("HXLINKSV"): the filter-driver grabber with
// another control device, the adapter named by its MAC address, and type 1.

#include "transport/gvsp/CStreamGrabberNdisIm.h"

namespace LxImp::Posix {

// LX_OK when the NIC driver lists the adapter that owns the local address, LX_I_NO_DATA when
// not (or not installed), another status on errors.
LxStatus IsNicDriverAvailable(const sockaddr_in& local);

// The driver's answer when the machine has no adapter of its kind.
constexpr LxStatus kNicNoAdapter{0xE110000A};

class CStreamGrabberNi final : public CStreamGrabberNdisIm {
public:
    static constexpr const char* kControlDeviceName = "HXLINKSV";

    static LxStatus Create(uint16_t channel, const sockaddr_in& camera, const sockaddr_in& local,
                           const sockaddr_in& multicast, Lx::StreamGrabber** grabber);

    LxStatus GetType(Lx::StreamGrabberType* type) override;

private:
    CStreamGrabberNi() = default;
};

}  // namespace LxImp::Posix
