#pragma once
// One node-map URL entry of a port: where the module's GenICam file can be read. The
// producer's files live in the module's own register space, so the URLs are "local:" URLs
// naming a register address and a size.

#include <memory>
#include <string>

#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::gentl {

class CDefaultUrlInfo : public IEnumerationInfo {
public:
    // The URL is "local:///<file>;<address hex>;<size hex>", followed by
    // "?SchemaVersion=<major>.<minor>.<sub-minor>" when appendSchemaVersion is set.
    CDefaultUrlInfo(const char* fileName, uint64_t registerAddress, uint64_t fileSize,
                    int32_t schemaMajor, int32_t schemaMinor, int32_t fileMajor, int32_t fileMinor,
                    int32_t fileSubminor, bool appendSchemaVersion, const char* sha1,
                    int32_t schemaSubminor = 0);
    CDefaultUrlInfo(const CDefaultUrlInfo& other) = default;

    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetPrivateInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    const char* GetID() const override { return m_url.c_str(); }
    std::shared_ptr<IEnumerationInfo> Clone() const override;

private:
    std::string m_url;
    std::string m_sha1;
    std::string m_fileName;
    uint64_t m_registerAddress;
    uint64_t m_fileSize;
    int32_t m_schemaMajor;
    int32_t m_schemaMinor;
    int32_t m_fileMajor;
    int32_t m_fileMinor;
    int32_t m_fileSubminor;
};

// Ownership helpers: a new entry in a shared pointer, or the entry a pointer holds replaced.
IEnumerationInfoPtr MakeUrlInfo(std::unique_ptr<CDefaultUrlInfo> entry);
void ResetUrlInfo(IEnumerationInfoPtr& holder, std::unique_ptr<CDefaultUrlInfo> entry);

}  // namespace rg::gentl
