#pragma once
#include <string>

#include "gentl/info/CInfoRecord.h"

namespace rg::gentl {

// The root system-info record made by GCInitLib; GCGetInfo and TLGetInfo answer from it.
class CDefaultSystemInfo : public CInfoRecord<CDefaultSystemInfo> {
public:
    CDefaultSystemInfo(std::string id, std::string vendor, std::string model, std::string version,
                       std::string tlType, int32_t tlTypeValue, std::string displayName);
    CDefaultSystemInfo(const CDefaultSystemInfo& other) = default;

    // TL_INFO_ID, TL_INFO_NAME and TL_INFO_PATHNAME answer the producer file, looked up anew
    // for every query; the rest answer the fields.
    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    // MODULE_PRIVATE_INFO_TL_TYPE_VALUE: the node map's TLType value.
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;

private:
    std::string m_vendor;
    std::string m_model;
    std::string m_version;
    std::string m_tlType;
    int32_t m_tlTypeValue;
    std::string m_displayName;
};

// A new root record with the producer's identity.
IEnumerationInfoPtr CreateSystemInfo();

}  // namespace rg::gentl
