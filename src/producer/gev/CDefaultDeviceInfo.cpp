/*
 * Answers device queries from values copied in at construction, so a query never has to reach the
 * camera. GetInfo serves the standard GenTL commands and GetPrivateInfo the producer's own. Both
 * pick a stored member by command and hand it to a WriteInfo helper with the caller's type, buffer
 * and size pointers. A command that a switch does not list ends in AnswerNotImplemented. Serial
 * number and version are answered by both methods from the same members, so the two answers agree.
 */
#include "gev/CDefaultDeviceInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {
// Constructing std::string from a null pointer is undefined, so a missing field is stored as an
// empty string. The c_str() calls below then always have a valid pointer to pass on.
std::string Text(const char* text) {
    return text ? text : "";
}
}  // namespace

// The texts are copied, so the arguments need to live only for the duration of the call;
// CDeviceInfoGEV depends on this, since it passes c_str() of temporaries. accessStatus and
// tlTypeValue are adjacent and of the same type, so swapping them would compile without complaint.
CDefaultDeviceInfo::CDefaultDeviceInfo(const char* id, const char* vendor, const char* model,
                                       const char* tlType, const char* displayName,
                                       int32_t accessStatus, int32_t tlTypeValue,
                                       const char* product, const char* manufacturerInfo,
                                       const char* serialNumber, const char* version,
                                       const char* userDefinedName)
    : CInfoRecord(Text(id)),
      m_vendor(Text(vendor)),
      m_model(Text(model)),
      m_tlType(Text(tlType)),
      m_displayName(Text(displayName)),
      m_accessStatus(accessStatus),
      m_tlTypeValue(tlTypeValue),
      m_product(Text(product)),
      m_manufacturerInfo(Text(manufacturerInfo)),
      m_serialNumber(Text(serialNumber)),
      m_version(Text(version)),
      m_userDefinedName(Text(userDefinedName)) {}

GC_ERROR CDefaultDeviceInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                     size_t* piSize) {
    // Switching on a plain integer rather than the enumeration lets any command number arrive
    // here; unlisted ones go to default.
    switch (static_cast<int32_t>(iInfoCmd)) {
        case DEVICE_INFO_ID:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "DEVICE_INFO_ID");
        case DEVICE_INFO_VENDOR:
            return WriteInfoString(piType, pBuffer, piSize, m_vendor.c_str(), "DEVICE_INFO_VENDOR");
        case DEVICE_INFO_MODEL:
            return WriteInfoString(piType, pBuffer, piSize, m_model.c_str(), "DEVICE_INFO_MODEL");
        case DEVICE_INFO_TLTYPE:
            return WriteInfoString(piType, pBuffer, piSize, m_tlType.c_str(), "DEVICE_INFO_TLTYPE");
        case DEVICE_INFO_DISPLAYNAME:
            return WriteInfoString(piType, pBuffer, piSize, m_displayName.c_str(),
                                   "DEVICE_INFO_DISPLAYNAME");
        case DEVICE_INFO_ACCESS_STATUS:
            return WriteInfoInt32(piType, pBuffer, piSize, m_accessStatus,
                                  "DEVICE_INFO_ACCESS_STATUS");
        case DEVICE_INFO_USER_DEFINED_NAME:
            return WriteInfoString(piType, pBuffer, piSize, m_userDefinedName.c_str(),
                                   "DEVICE_INFO_USER_DEFINED_NAME");
        case DEVICE_INFO_SERIAL_NUMBER:
            return WriteInfoString(piType, pBuffer, piSize, m_serialNumber.c_str(),
                                   "DEVICE_INFO_SERIAL_NUMBER");
        case DEVICE_INFO_VERSION:
            return WriteInfoString(piType, pBuffer, piSize, m_version.c_str(),
                                   "DEVICE_INFO_VERSION");
        // Has its own case so that it returns without AnswerNotImplemented, which is handed the
        // type and size pointers.
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            // Not known from discovery; the caller's type and size stay as they were.
            return GC_ERR_NOT_IMPLEMENTED;
        // A subclass that adds commands must take them before calling this method, as
        // CDeviceInfoGEV does with DEVICE_INFO_IPADDR.
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultDeviceInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                            size_t* piSize) {
    // The product and manufacturer texts can be read only through this switch; GetInfo has no case
    // for them.
    switch (static_cast<int32_t>(iInfoCmd)) {
        case DEVICE_PRIVATE_INFO_PRODUCT:
            return WriteInfoString(piType, pBuffer, piSize, m_product.c_str(),
                                   "DEVICE_PRIVATE_INFO_PRODUCT");
        case DEVICE_PRIVATE_INFO_MANUFACTURER:
            return WriteInfoString(piType, pBuffer, piSize, m_manufacturerInfo.c_str(),
                                   "DEVICE_PRIVATE_INFO_MANUFACTURER");
        case DEVICE_PRIVATE_INFO_SERIAL_NUMBER:
            return WriteInfoString(piType, pBuffer, piSize, m_serialNumber.c_str(),
                                   "DEVICE_PRIVATE_INFO_SERIAL_NUMBER");
        case DEVICE_PRIVATE_INFO_VERSION:
            return WriteInfoString(piType, pBuffer, piSize, m_version.c_str(),
                                   "DEVICE_PRIVATE_INFO_VERSION");
        case MODULE_PRIVATE_INFO_TL_TYPE_VALUE:
            return WriteInfoInt32(piType, pBuffer, piSize, m_tlTypeValue,
                                  "MODULE_PRIVATE_INFO_TL_TYPE_VALUE");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

}  // namespace rg::gev
