/*
 * Contract for the root module, which finds interfaces and opens them by ID. UpdateInterfaceList
 * refreshes the list, GetNumInterfaces and GetInterfaceID walk it by index, and the ID read there
 * is the key for GetInterfaceInfo, OpenInterface and CloseInterface.
 */
#pragma once
#include "gentl/interfaces/IModule.h"

namespace rg::gentl {

// Transport-layer module (TL_HANDLE).
class ISystem : public IModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual void Close() = 0;
    virtual GC_ERROR GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) = 0;
    virtual GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) = 0;
    virtual GC_ERROR GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) = 0;
    virtual GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR OpenInterface(const char* sIfaceID, IF_HANDLE* phIface) = 0;
    virtual GC_ERROR CloseInterface(const char* sIfaceID) = 0;
};

}  // namespace rg::gentl
