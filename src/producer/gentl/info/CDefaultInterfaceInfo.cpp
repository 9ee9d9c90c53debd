/*
 * Answers info queries about one interface from the values handed to its constructor. GetInfo
 * serves the three texts and GetPrivateInfo the number, each picking the value by command. A
 * command that matches no case goes to AnswerNotImplemented together with the type and size
 * pointers.
 */
#include "gentl/info/CDefaultInterfaceInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

// The strings arrive by value and are moved on, so the record owns its text and the pointers from
// c_str() last as long as it does.
CDefaultInterfaceInfo::CDefaultInterfaceInfo(std::string id, std::string tlType,
                                             std::string displayName, int32_t tlTypeValue)
    : CInfoRecord(std::move(id)),
      m_tlType(std::move(tlType)),
      m_displayName(std::move(displayName)),
      m_tlTypeValue(tlTypeValue) {}

GC_ERROR CDefaultInterfaceInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                        size_t* piSize) {
    switch (iInfoCmd) {
        RG_INFO_CASE(INTERFACE_INFO_ID, String, m_id.c_str());
        RG_INFO_CASE(INTERFACE_INFO_DISPLAYNAME, String, m_displayName.c_str());
        RG_INFO_CASE(INTERFACE_INFO_TLTYPE, String, m_tlType.c_str());
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultInterfaceInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType,
                                               void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        RG_INFO_CASE(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, Int32, m_tlTypeValue);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

}  // namespace rg::gentl
