/*
 * Contract for an interface that finds devices and opens them by ID. UpdateDeviceList refreshes
 * the list, GetNumDevices and GetDeviceID walk it by index, and the ID found there is the key for
 * GetDeviceInfo, OpenDevice and CloseDevice.
 */
#pragma once
#include <string>

#include "gentl/interfaces/IModule.h"

namespace rg::gentl {

// Interface module (IF_HANDLE).
class IInterface : public IModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual void Close() = 0;
    virtual GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR GetNumDevices(uint32_t* piNumDevices) = 0;
    virtual GC_ERROR GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                DEV_HANDLE* phDevice) = 0;
    virtual GC_ERROR CloseDevice(const char* sDeviceID) = 0;
    virtual std::string GetID() = 0;
};

}  // namespace rg::gentl
