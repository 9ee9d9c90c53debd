/*
 * Holds the ID, display name and transport-layer type of one interface and answers queries about
 * them. The public commands yield texts, while the numeric type value is reachable only through
 * GetPrivateInfo. Both methods share the typed writers, so buffer and size handling is the same
 * for each answer.
 */
#include "gentl/info/DefaultInterfaceInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

CDefaultInterfaceInfo::CDefaultInterfaceInfo(std::string id, std::string tlType, std::string displayName,
                                             int32_t tlTypeValue)
    : m_id(std::move(id)),
      m_tlType(std::move(tlType)),
      m_displayName(std::move(displayName)),
      m_tlTypeValue(tlTypeValue) {}

GC_ERROR CDefaultInterfaceInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        // The last argument is only the name shown in the trace; it does not affect the answer, so
        // keep it in step with the case label.
        case INTERFACE_INFO_ID:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "INTERFACE_INFO_ID");
        case INTERFACE_INFO_DISPLAYNAME:
            return WriteInfoString(piType, pBuffer, piSize, m_displayName.c_str(), "INTERFACE_INFO_DISPLAYNAME");
        case INTERFACE_INFO_TLTYPE:
            return WriteInfoString(piType, pBuffer, piSize, m_tlType.c_str(), "INTERFACE_INFO_TLTYPE");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultInterfaceInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                               size_t* piSize) {
    if (iInfoCmd == MODULE_PRIVATE_INFO_TL_TYPE_VALUE) {
        return WriteInfoInt32(piType, pBuffer, piSize, m_tlTypeValue, "MODULE_PRIVATE_INFO_TL_TYPE_VALUE");
    }
    return AnswerNotImplemented(piType, piSize);
}

// The copy owns its own strings and stays valid after the source record is gone.
std::shared_ptr<IEnumerationInfo> CDefaultInterfaceInfo::Clone() const {
    return std::make_shared<CDefaultInterfaceInfo>(*this);
}

}  // namespace rg::gentl
