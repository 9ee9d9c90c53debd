#pragma once
// The GenTL interface module of GigE Vision cameras: it holds a start of the transport library
// while open, fills the framework's device list from broadcast discovery on every adapter,
// keeps the selected device's MAC address, IP address and subnet mask in its register map, and
// opens a CDeviceGEV for a listed device.

#include <netinet/in.h>

#include <memory>
#include <vector>

#include "gentl/modules/CDefaultInterface.h"
#include "transport/gvcp/Enumerator.h"

namespace rg::gev {

using rg::gentl::IEnumerationInfoPtr;

class CDeviceGEV;

// Devices whose model name contains "tof" (any case) are left out of the list unless this
// variable is exactly "1". Read once per process, at the first discovery answer.
inline constexpr const char* kTofDevicesVariable = "GEV_GENTL_ENABLE_TOF_DEVICES";
inline constexpr const char* kTofDevicesEnabledValue = "1";

class CInterfaceGEV : public rg::gentl::CDefaultInterface {
public:
    // Registers of the selected device (host byte order).
    static constexpr uint64_t kRegDeviceMac = 0x05A8;
    static constexpr uint64_t kRegDeviceIp = 0x05B0;
    static constexpr uint64_t kRegDeviceSubnetMask = 0x05B4;

    CInterfaceGEV(IEnumerationInfoPtr interfaceInfo, void* hParent);
    ~CInterfaceGEV() override;

    GC_ERROR Open() override;
    void Close() override;
    // A discovery that fails outright (also: adapters, but none could send the request) keeps
    // the list as it is and answers -10001 with the transport's status and its cause as the
    // last error; finding nothing (no adapter, no answer) is success.
    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    void CreatePortInfo() override;
    GC_ERROR OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS iOpenFlags,
                            DEV_HANDLE* phDevice) override;

    // One discovery answer, on the thread running UpdateDeviceList.
    virtual void OnDeviceDiscovered(const sockaddr_in& deviceAddress,
                                    Gvcp::DiscoveryPayload payload,
                                    const sockaddr_in& localAddress);
    // Adds the record to what the current discovery found; true when its ID is neither listed
    // nor found already in this run.
    bool AddOrUpdateDevice(const IEnumerationInfoPtr& info);

    // Whether devices with "tof" in their model name are listed (the variable, read once).
    static bool TofDevicesEnabled();

protected:
    // Runs one broadcast discovery whose answers reach `callee`, which hands the ones it keeps
    // to OnDeviceDiscovered, and merges them into the list. UpdateDeviceList passes them all; a
    // subclass with a filter of its own passes its own callee.
    GC_ERROR RunDiscovery(Lx::Enumerator::Callee& callee, bool8_t* pbChanged, uint64_t iTimeout);

    // The one way a device module of this interface comes to be: `device`, made for list entry
    // `index` with this module's handle as parent, is opened, gets its handle and is stored in
    // the entry. Each OpenDeviceImpl only chooses the device's class. Called under m_lock.
    GC_ERROR OpenDeviceModule(uint32_t index, const std::shared_ptr<CDeviceGEV>& device,
                              DEV_HANDLE* phDevice);

private:
    class EnumCallee;

    void CloseGev();
    void PublishSelectedDeviceAddresses();

    bool m_libraryStarted = false;
    std::vector<IEnumerationInfoPtr> m_found;  // answers of the discovery in progress
};

}  // namespace rg::gev
