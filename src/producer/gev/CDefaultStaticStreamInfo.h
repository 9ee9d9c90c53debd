/*
 * Declares a stream record whose id sits in the CInfoRecord base and whose type is kept twice, as
 * text for GetInfo and as a number for GetPrivateInfo.
 */
#pragma once
// The record of one data stream in a device's stream list.

#include <string>

#include "gentl/info/CInfoRecord.h"

namespace rg::gev {

class CDefaultStaticStreamInfo : public rg::gentl::CInfoRecord<CDefaultStaticStreamInfo> {
public:
    CDefaultStaticStreamInfo(const char* id, const char* tlType, int32_t tlTypeValue);
    CDefaultStaticStreamInfo(const CDefaultStaticStreamInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;

private:
    std::string m_tlType;
    // CDeviceGEV::CreateStaticStreamInfo passes 0 here.
    int32_t m_tlTypeValue;
};

}  // namespace rg::gev
