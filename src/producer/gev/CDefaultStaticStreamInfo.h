#pragma once
// The record of one data stream in a device's stream list.

#include <string>

#include "IEnumerationInfo.h"

namespace rg::gev {

class CDefaultStaticStreamInfo : public rg::gentl::IEnumerationInfo {
public:
    CDefaultStaticStreamInfo(const char* id, const char* tlType, int32_t tlTypeValue);
    CDefaultStaticStreamInfo(const CDefaultStaticStreamInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    const char* GetID() const override { return m_id.c_str(); }
    std::shared_ptr<rg::gentl::IEnumerationInfo> Clone() const override;

private:
    std::string m_id;
    std::string m_tlType;
    int32_t m_tlTypeValue;
};

}  // namespace rg::gev
