/*
 * Answers queries about the producer as a whole from texts and a number set at construction, plus
 * paths looked up when asked for. Each known command hands one value to a typed writer through
 * RG_INFO_CASE, and the writer's result goes straight back to the caller. CreateSystemInfo fills
 * the record from the shared identity table, and clones come from the CInfoRecord base.
 */
#include "gentl/info/CDefaultSystemInfo.h"

#include "gentl/info/InfoWriters.h"
#include "gentl/info/ProducerIdentity.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

// The id goes to the CInfoRecord base and comes back through GetID; TL_INFO_ID does not read it.
CDefaultSystemInfo::CDefaultSystemInfo(std::string id, std::string vendor, std::string model,
                                       std::string version, std::string tlType, int32_t tlTypeValue,
                                       std::string displayName)
    : CInfoRecord(std::move(id)),
      m_vendor(std::move(vendor)),
      m_model(std::move(model)),
      m_version(std::move(version)),
      m_tlType(std::move(tlType)),
      m_tlTypeValue(tlTypeValue),
      m_displayName(std::move(displayName)) {}

GC_ERROR CDefaultSystemInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                     size_t* piSize) {
    switch (iInfoCmd) {
        // The c_str() pointer is used only within the return statement the macro expands to, so
        // even a temporary string lives until the writer has copied it.
        RG_INFO_CASE(TL_INFO_ID, String, GetModulePath(3).c_str());
        RG_INFO_CASE(TL_INFO_VENDOR, String, m_vendor.c_str());
        RG_INFO_CASE(TL_INFO_MODEL, String, m_model.c_str());
        RG_INFO_CASE(TL_INFO_VERSION, String, m_version.c_str());
        RG_INFO_CASE(TL_INFO_TLTYPE, String, m_tlType.c_str());
        RG_INFO_CASE(TL_INFO_NAME, String, GetModulePath(3).c_str());
        RG_INFO_CASE(TL_INFO_PATHNAME, String, GetModulePath(1).c_str());
        RG_INFO_CASE(TL_INFO_DISPLAYNAME, String, m_displayName.c_str());
        RG_INFO_CASE(TL_INFO_CHAR_ENCODING, Int32, TL_CHAR_ENCODING_UTF8);
        // The literals 1 and 5 become uint32_t in the writer's parameter, so a caller needs a
        // 4-byte buffer and sees INFO_DATATYPE_UINT32.
        RG_INFO_CASE(TL_INFO_GENTL_VER_MAJOR, UInt32, 1);
        RG_INFO_CASE(TL_INFO_GENTL_VER_MINOR, UInt32, 5);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultSystemInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                            size_t* piSize) {
    switch (iInfoCmd) {
        RG_INFO_CASE(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, Int32, m_tlTypeValue);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

IEnumerationInfoPtr CreateSystemInfo() {
    return std::make_shared<CDefaultSystemInfo>(kSystemInfoId, kHostIdentity.vendor,
                                                kSystemInfoModel, kHostIdentity.version,
                                                kHostIdentity.tlType, 0, kHostIdentity.displayName);
}

}  // namespace rg::gentl
