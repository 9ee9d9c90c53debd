/*
 * Answers the port queries of a module from values fixed at construction: identity texts, byte
 * order and access flags. GetInfo maps each command to one typed writer call, which handles size
 * probes and short buffers. No port is touched while answering, so the replies do not depend on
 * whether a register access would succeed at that moment.
 */
#include "gentl/info/DefaultPortInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

// The strings are taken by value and moved into the fields, so the record depends on no caller's
// buffer.
CDefaultPortInfo::CDefaultPortInfo(int32_t endianness, std::string id, std::string module, std::string portName,
                                   std::string vendor, std::string model, std::string version, std::string tlType,
                                   std::string displayName)
    : m_endianness(endianness),
      m_id(std::move(id)),
      m_module(std::move(module)),
      m_portName(std::move(portName)),
      m_vendor(std::move(vendor)),
      m_model(std::move(model)),
      m_version(std::move(version)),
      m_tlType(std::move(tlType)),
      m_displayName(std::move(displayName)) {}

GC_ERROR CDefaultPortInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case PORT_INFO_ID:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "PORT_INFO_ID");
        case PORT_INFO_VENDOR:
            return WriteInfoString(piType, pBuffer, piSize, m_vendor.c_str(), "PORT_INFO_VENDOR");
        case PORT_INFO_MODEL:
            return WriteInfoString(piType, pBuffer, piSize, m_model.c_str(), "PORT_INFO_MODEL");
        case PORT_INFO_TLTYPE:
            return WriteInfoString(piType, pBuffer, piSize, m_tlType.c_str(), "PORT_INFO_TLTYPE");
        case PORT_INFO_MODULE:
            return WriteInfoString(piType, pBuffer, piSize, m_module.c_str(), "PORT_INFO_MODULE");
        case PORT_INFO_LITTLE_ENDIAN:
            // Both byte-order answers are derived from the one stored value, so they can never
            // both be true. With m_endianness equal to kLittleEndian this one writes 1 and
            // PORT_INFO_BIG_ENDIAN writes 0; a value matching neither constant makes both 0.
            return WriteInfoBool8(piType, pBuffer, piSize, m_endianness == kLittleEndian, "PORT_INFO_LITTLE_ENDIAN");
        case PORT_INFO_BIG_ENDIAN:
            return WriteInfoBool8(piType, pBuffer, piSize, m_endianness == kBigEndian, "PORT_INFO_BIG_ENDIAN");
        case PORT_INFO_ACCESS_READ:
            // The four access answers are constants and must stay consistent with one another:
            // readable and writable, hence neither "not available" nor "not implemented".
            return WriteInfoBool8(piType, pBuffer, piSize, true, "PORT_INFO_ACCESS_READ");
        case PORT_INFO_ACCESS_WRITE:
            return WriteInfoBool8(piType, pBuffer, piSize, true, "PORT_INFO_ACCESS_WRITE");
        case PORT_INFO_ACCESS_NA:
            return WriteInfoBool8(piType, pBuffer, piSize, false, "PORT_INFO_ACCESS_NA");
        case PORT_INFO_ACCESS_NI:
            return WriteInfoBool8(piType, pBuffer, piSize, false, "PORT_INFO_ACCESS_NI");
        case PORT_INFO_VERSION:
            return WriteInfoString(piType, pBuffer, piSize, m_version.c_str(), "PORT_INFO_VERSION");
        case PORT_INFO_PORTNAME:
            return WriteInfoString(piType, pBuffer, piSize, m_portName.c_str(), "PORT_INFO_PORTNAME");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

// The out-parameters are left untouched here, so a caller must go by the return code and not by
// the type or size.
GC_ERROR CDefaultPortInfo::GetPrivateInfo(uint32_t, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }

std::shared_ptr<IEnumerationInfo> CDefaultPortInfo::Clone() const { return std::make_shared<CDefaultPortInfo>(*this); }

}  // namespace rg::gentl
