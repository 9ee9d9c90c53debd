/*
 * Answers queries about a module's port from values stored at construction. Identity texts and
 * byte order come from the record, while the access flags are constants. Private queries are
 * refused outright.
 */
#include "gentl/info/CDefaultPortInfo.h"

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

CDefaultPortInfo::CDefaultPortInfo(int32_t endianness, std::string id, std::string module,
                                   std::string portName, std::string vendor, std::string model,
                                   std::string version, std::string tlType, std::string displayName)
    : CInfoRecord(std::move(id)),
      m_endianness(endianness),
      m_module(std::move(module)),
      m_portName(std::move(portName)),
      m_vendor(std::move(vendor)),
      m_model(std::move(model)),
      m_version(std::move(version)),
      m_tlType(std::move(tlType)),
      m_displayName(std::move(displayName)) {}

// Delegates to the full constructor. The five identity texts are copied, since the reference is
// const, so the record does not depend on the identity object afterwards.
CDefaultPortInfo::CDefaultPortInfo(int32_t endianness, std::string id, std::string module,
                                   std::string portName, const ProducerIdentity& identity)
    : CDefaultPortInfo(endianness, std::move(id), std::move(module), std::move(portName),
                       identity.vendor, identity.model, identity.version, identity.tlType,
                       identity.displayName) {}

GC_ERROR CDefaultPortInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
    switch (iInfoCmd) {
        RG_INFO_CASE(PORT_INFO_ID, String, m_id.c_str());
        RG_INFO_CASE(PORT_INFO_VENDOR, String, m_vendor.c_str());
        RG_INFO_CASE(PORT_INFO_MODEL, String, m_model.c_str());
        RG_INFO_CASE(PORT_INFO_TLTYPE, String, m_tlType.c_str());
        RG_INFO_CASE(PORT_INFO_MODULE, String, m_module.c_str());
        // Byte order is answered as two flags derived from one number: 0 gives little true and big
        // false, 1 the reverse. Any other value would make both false.
        RG_INFO_CASE(PORT_INFO_LITTLE_ENDIAN, Bool8, m_endianness == kLittleEndian);
        RG_INFO_CASE(PORT_INFO_BIG_ENDIAN, Bool8, m_endianness == kBigEndian);
        // The four access answers are the same for each port and do not reflect how a device is
        // opened.
        RG_INFO_CASE(PORT_INFO_ACCESS_READ, Bool8, true);
        RG_INFO_CASE(PORT_INFO_ACCESS_WRITE, Bool8, true);
        RG_INFO_CASE(PORT_INFO_ACCESS_NA, Bool8, false);
        RG_INFO_CASE(PORT_INFO_ACCESS_NI, Bool8, false);
        RG_INFO_CASE(PORT_INFO_VERSION, String, m_version.c_str());
        RG_INFO_CASE(PORT_INFO_PORTNAME, String, m_portName.c_str());
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

// The parameters are unnamed because none is used: unlike the default branch of GetInfo, this
// passes no pointers on and leaves the caller's type and size untouched.
GC_ERROR CDefaultPortInfo::GetPrivateInfo(uint32_t, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace rg::gentl
