#pragma once
// The device module of a vireo camera: the GigE Vision device with GVCP command time-outs of
// one second, the host device's node map, and host data streams (points and intensity).

#include <memory>

#include "gev/CDeviceGEV.h"

namespace rg::host {

class CDeviceVireoHost : public rg::gev::CDeviceGEV {
public:
    static constexpr uint32_t kCommandTimeoutMs = 1000;

    CDeviceVireoHost(rg::gentl::IEnumerationInfoPtr deviceInfo, void* hParent,
                     DEVICE_ACCESS_FLAGS accessFlags);
    ~CDeviceVireoHost() override;

    // A transport failure while setting the time-outs is stored as the thread's last error and
    // answered -10001; informational answers are no failure.
    GC_ERROR Open() override;
    // Sets the four GVCP command time-outs to kCommandTimeoutMs, trying all four. The first
    // failing status is stored as the thread's last error and answered -10001.
    [[nodiscard]] static GC_ERROR ApplyCommandTimeouts(Lx::ControlChannel& channel);
    void CreatePortInfo() override;
    std::shared_ptr<rg::gentl::IStream> CreateDataStream(
        uint32_t index, const std::shared_ptr<rg::gev::CDeviceInfoGEV>& deviceInfo) override;
};

}  // namespace rg::host
