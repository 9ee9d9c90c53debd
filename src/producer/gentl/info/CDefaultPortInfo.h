#pragma once
#include <string>

#include "gentl/info/CInfoRecord.h"
#include "gentl/info/ProducerIdentity.h"

namespace rg::gentl {

// Info record of a module's port (GCGetPortInfo). Its ID is also the key under which the
// port's node-map file is looked up.
class CDefaultPortInfo : public CInfoRecord<CDefaultPortInfo> {
public:
    static constexpr int32_t kLittleEndian = 0;
    static constexpr int32_t kBigEndian = 1;

    CDefaultPortInfo(int32_t endianness, std::string id, std::string module, std::string portName,
                     std::string vendor, std::string model, std::string version, std::string tlType,
                     std::string displayName);
    // A port of one of the producer's own modules.
    CDefaultPortInfo(int32_t endianness, std::string id, std::string module, std::string portName,
                     const ProducerIdentity& identity);
    CDefaultPortInfo(const CDefaultPortInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;

private:
    int32_t m_endianness;
    std::string m_module;
    std::string m_portName;
    std::string m_vendor;
    std::string m_model;
    std::string m_version;
    std::string m_tlType;
    std::string m_displayName;
};

}  // namespace rg::gentl
