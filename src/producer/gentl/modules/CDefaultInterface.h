#pragma once
// The generic interface module: the list of devices found on the interface, device infos by
// ID, opening and closing device modules, and the interface node map with its DeviceSelector
// block. Discovery belongs to the subclass: it overrides UpdateDeviceList, finds the devices
// and hands them to MergeDeviceList, which keeps the list's rules in one place.

#include "gentl/modules/CDefaultModule.h"
#include "gentl/interfaces/IDevice.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/interfaces/IStream.h"
#include "gentl/modules/ModuleListEntry.h"
#include "gentl/info/InfoQueries.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rg::gentl {

class CDefaultInterface : public CDefaultModule<IInterface>, public IRegisterSpace {
public:
    CDefaultInterface(std::shared_ptr<IEnumerationInfo> interfaceInfo, void* hParent);
    ~CDefaultInterface() override;

    GC_ERROR Open() override;
    void Close() override;
    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR GetNumDevices(uint32_t* piNumDevices) override;
    GC_ERROR GetDeviceID(uint32_t iIndex, char* sDeviceID, size_t* piSize) override;
    GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize) override;
    GC_ERROR OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                        DEV_HANDLE* phDevice) override;
    GC_ERROR CloseDevice(const char* sDeviceID) override;
    std::string GetID() override;

    bool OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;

    void CreatePortInfo() override = 0;

    // Subclass hook: create the device module of list entry index with the given access, open
    // it, register it, set its handle and store it in the entry.
    virtual GC_ERROR OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS iOpenFlags,
                                    DEV_HANDLE* phDevice) = 0;

    std::shared_ptr<IEnumerationInfo> GetDeviceInfoAt(size_t index);
    void SetDeviceModuleAt(size_t index, std::shared_ptr<IDevice> module);
    void* RegisterDeviceHandle(const std::shared_ptr<IDevice>& module) {
        return RegisterModuleHandle(module);
    }

protected:
    // The list update every discovery ends with: devices found again stay, new ones are
    // appended (as clones of their records), devices that vanished are dropped unless they are
    // open, and the selector registers are refreshed. *pbChanged (when given) tells whether the
    // list changed.
    void MergeDeviceList(const std::vector<std::shared_ptr<IEnumerationInfo>>& found,
                         bool8_t* pbChanged);
    void RemoveVanishedDevices();
    void UpdateDeviceSelectorRegisters(uint32_t value);
    // Clamps the selector to the last list index (0 for an empty list) and publishes it.
    void ClampDeviceSelector();
    uint32_t SelectedDevice() const { return m_selectedDevice; }

    ModuleList<IDevice> m_devices;

private:
    // Runs the first discovery when the list has never been updated.
    GC_ERROR ImplicitUpdate();

    std::shared_ptr<IEnumerationInfo> m_interfaceInfo;
    uint32_t m_selectedDevice = 0;
    bool m_listUpdated = false;
};

}  // namespace rg::gentl
