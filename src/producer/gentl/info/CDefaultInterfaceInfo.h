/*
 * Declares the record that holds an interface's descriptive texts and its numeric type, and
 * answers public and private queries from them.
 */
#pragma once
#include <string>

#include "gentl/info/CInfoRecord.h"

namespace rg::gentl {

// Info record of one interface (TLGetInterfaceInfo, IFGetInfo).
class CDefaultInterfaceInfo : public CInfoRecord<CDefaultInterfaceInfo> {
public:
    CDefaultInterfaceInfo(std::string id, std::string tlType, std::string displayName,
                          int32_t tlTypeValue);
    CDefaultInterfaceInfo(const CDefaultInterfaceInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    // MODULE_PRIVATE_INFO_TL_TYPE_VALUE: the node map's InterfaceType value.
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;

private:
    std::string m_tlType;
    std::string m_displayName;
    // Kept apart from the text in m_tlType; nothing here derives one from the other, so the
    // creator must pass a matching pair.
    int32_t m_tlTypeValue;
};

}  // namespace rg::gentl
