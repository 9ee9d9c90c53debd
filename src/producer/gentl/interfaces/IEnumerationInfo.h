#pragma once
// Info record of one enumerated entity (system, interface, device, stream, port, URL entry).
// Records never change after construction; a clone outlives the module that made the original.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "GenTL.h"

namespace rg::gentl {

class IEnumerationInfo {
public:
    virtual ~IEnumerationInfo() = default;
    virtual GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) = 0;
    // Commands the producer uses internally only; the exports never reach them.
    virtual GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) = 0;
    // Points into the record; valid while the record lives.
    virtual const char* GetID() const = 0;
    virtual std::shared_ptr<IEnumerationInfo> Clone() const = 0;
};

using IEnumerationInfoPtr = std::shared_ptr<IEnumerationInfo>;

}  // namespace rg::gentl
