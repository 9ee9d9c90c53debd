/*
 * Answers queries about one data stream from an id, a transport layer type text and a numeric type
 * value, all fixed at construction. The two texts are standard commands, the number a private one,
 * and other commands end in AnswerNotImplemented.
 */
#include "gev/CDefaultStaticStreamInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gev {

using namespace rg::gentl;

// Null texts become empty strings, since std::string must not be built from a null pointer.
CDefaultStaticStreamInfo::CDefaultStaticStreamInfo(const char* id, const char* tlType,
                                                   int32_t tlTypeValue)
    : CInfoRecord(id ? id : ""), m_tlType(tlType ? tlType : ""), m_tlTypeValue(tlTypeValue) {}

GC_ERROR CDefaultStaticStreamInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                           size_t* piSize) {
    switch (static_cast<int32_t>(iInfoCmd)) {
        case STREAM_INFO_ID:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "STREAM_INFO_ID");
        case STREAM_INFO_TLTYPE:
            return WriteInfoString(piType, pBuffer, piSize, m_tlType.c_str(), "STREAM_INFO_TLTYPE");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultStaticStreamInfo::GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType,
                                                  void* pBuffer, size_t* piSize) {
    // One private command is known, so a comparison replaces the switch used in GetInfo.
    if (static_cast<int32_t>(iInfoCmd) == MODULE_PRIVATE_INFO_TL_TYPE_VALUE) {
        return WriteInfoInt32(piType, pBuffer, piSize, m_tlTypeValue,
                              "MODULE_PRIVATE_INFO_TL_TYPE_VALUE");
    }
    return AnswerNotImplemented(piType, piSize);
}

}  // namespace rg::gev
