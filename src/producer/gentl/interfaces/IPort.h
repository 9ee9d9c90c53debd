#pragma once
// GenICam port of a module: node-map URLs, port info, register access. ReadPort and WritePort
// read *piSize and never change it; refusals come as exceptions (std::invalid_argument,
// std::out_of_range, CRegisterMap::access_error) that the port exports map to GenTL codes.

#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace rg::gentl {

class IPort {
public:
    virtual ~IPort() = default;
    virtual GC_ERROR GetNumURLs(uint32_t* piNumURLs) = 0;
    virtual GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) = 0;
    virtual GC_ERROR GetURL(char* sURL, size_t* piSize) = 0;
    virtual GC_ERROR GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
};

}  // namespace rg::gentl
