/*
 * Answers system-level queries about the producer, combining stored identity texts with module
 * paths fetched at query time. GetInfo covers the public commands and GetPrivateInfo the numeric
 * transport-layer type; both fall back to AnswerNotImplemented for a command they do not handle.
 * CreateSystemInfo is the factory that supplies the identity values and returns the record behind
 * the general info interface.
 */
#include "gentl/info/DefaultSystemInfo.h"

#include "gentl/info/InfoWriters.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

// The fields are set here and only read by the methods below, so answering a query never alters
// the record.
CDefaultSystemInfo::CDefaultSystemInfo(std::string id, std::string vendor, std::string model, std::string version,
                                       std::string tlType, int32_t tlTypeValue, std::string displayName)
    : m_id(std::move(id)),
      m_vendor(std::move(vendor)),
      m_model(std::move(model)),
      m_version(std::move(version)),
      m_tlType(std::move(tlType)),
      m_tlTypeValue(tlTypeValue),
      m_displayName(std::move(displayName)) {}

GC_ERROR CDefaultSystemInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case TL_INFO_ID:
            // The ID query answers a module path, not m_id. The pointer from c_str() is consumed
            // before the return statement ends, so the writer can copy even from a temporary
            // string.
            return WriteInfoString(piType, pBuffer, piSize, GetModulePath(3).c_str(), "TL_INFO_ID");
        case TL_INFO_VENDOR:
            return WriteInfoString(piType, pBuffer, piSize, m_vendor.c_str(), "TL_INFO_VENDOR");
        case TL_INFO_MODEL:
            return WriteInfoString(piType, pBuffer, piSize, m_model.c_str(), "TL_INFO_MODEL");
        case TL_INFO_VERSION:
            return WriteInfoString(piType, pBuffer, piSize, m_version.c_str(), "TL_INFO_VERSION");
        case TL_INFO_TLTYPE:
            return WriteInfoString(piType, pBuffer, piSize, m_tlType.c_str(), "TL_INFO_TLTYPE");
        case TL_INFO_NAME:
            // Uses the same GetModulePath argument as TL_INFO_ID, so the two commands answer
            // alike; TL_INFO_PATHNAME passes a different one.
            return WriteInfoString(piType, pBuffer, piSize, GetModulePath(3).c_str(), "TL_INFO_NAME");
        case TL_INFO_PATHNAME:
            return WriteInfoString(piType, pBuffer, piSize, GetModulePath(1).c_str(), "TL_INFO_PATHNAME");
        case TL_INFO_DISPLAYNAME:
            return WriteInfoString(piType, pBuffer, piSize, m_displayName.c_str(), "TL_INFO_DISPLAYNAME");
        case TL_INFO_CHAR_ENCODING:
            return WriteInfoInt32(piType, pBuffer, piSize, TL_CHAR_ENCODING_UTF8, "TL_INFO_CHAR_ENCODING");
        case TL_INFO_GENTL_VER_MAJOR:
            // The major and minor numbers are answered separately, each as a 4-byte unsigned
            // value, so a caller has to make two queries to get the pair 1 and 5.
            return WriteInfoUInt32(piType, pBuffer, piSize, 1, "TL_INFO_GENTL_VER_MAJOR");
        case TL_INFO_GENTL_VER_MINOR:
            return WriteInfoUInt32(piType, pBuffer, piSize, 5, "TL_INFO_GENTL_VER_MINOR");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultSystemInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (iInfoCmd == MODULE_PRIVATE_INFO_TL_TYPE_VALUE) {
        return WriteInfoInt32(piType, pBuffer, piSize, m_tlTypeValue, "MODULE_PRIVATE_INFO_TL_TYPE_VALUE");
    }
    // This sets the type to unknown and the size to 0, so the caller sees no leftover values from
    // an earlier query.
    return AnswerNotImplemented(piType, piSize);
}

// Copies the stored fields as they are; the module paths are not among them, so a clone looks
// those up itself when queried.
std::shared_ptr<IEnumerationInfo> CDefaultSystemInfo::Clone() const {
    return std::make_shared<CDefaultSystemInfo>(*this);
}

IEnumerationInfoPtr CreateSystemInfo() {
    return std::make_shared<CDefaultSystemInfo>("GenTLProducerVireoSystem", "Norvex",
                                                "ToF GenTL Producer 2nd generation", "1.0.0.0", "GEV", 0, "vireo");
}

}  // namespace rg::gentl
