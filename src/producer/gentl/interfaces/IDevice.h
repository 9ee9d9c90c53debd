/*
 * Contract for a device that lists its data streams by index and opens or closes them by ID;
 * GetPort hands out the port of the remote device, while the port inherited through IModule
 * belongs to this module.
 */
#pragma once
#include <string>

#include "gentl/interfaces/IModule.h"

namespace rg::gentl {

// Device module (DEV_HANDLE).
class IDevice : public IModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual void Close() = 0;
    virtual GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) = 0;
    virtual GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
    virtual GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) = 0;
    virtual GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) = 0;
    virtual GC_ERROR CloseDataStream(const char* sDataStreamID) = 0;
    virtual uint32_t GetAccessStatus() = 0;
    virtual std::string GetID() = 0;
};

}  // namespace rg::gentl
