/*
 * Declares a device record that keeps its texts by value and serves them through two queries, one
 * for standard and one for private commands. The id is held by the CInfoRecord base, the rest
 * here. A subclass can answer further commands first and pass the others down.
 */
#pragma once
// The framework's record of one device in an interface's device list: what IFGetDeviceInfo,
// DevGetInfo and the device-selector registers answer. Immutable once made.

#include <string>

#include "gentl/info/CInfoRecord.h"

namespace rg::gev {

using rg::gentl::IEnumerationInfo;

class CDefaultDeviceInfo : public rg::gentl::CInfoRecord<CDefaultDeviceInfo> {
public:
    CDefaultDeviceInfo(const char* id, const char* vendor, const char* model, const char* tlType,
                       const char* displayName, int32_t accessStatus, int32_t tlTypeValue,
                       const char* product, const char* manufacturerInfo, const char* serialNumber,
                       const char* version, const char* userDefinedName);
    // Memberwise copying is enough because the fields here are strings and integers;
    // CDeviceInfoGEV::Clone needs the record to be copyable.
    CDefaultDeviceInfo(const CDefaultDeviceInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;

private:
    std::string m_vendor;
    std::string m_model;
    std::string m_tlType;
    std::string m_displayName;
    int32_t m_accessStatus;
    int32_t m_tlTypeValue;
    std::string m_product;
    std::string m_manufacturerInfo;
    std::string m_serialNumber;
    std::string m_version;
    std::string m_userDefinedName;
};

}  // namespace rg::gev
