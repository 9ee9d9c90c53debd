/*
 * Describes one node-map file of a port and answers URL queries about it. The constructor composes
 * the URL once from the name, address and size; GetID and URL_INFO_URL then serve that same stored
 * text, while the parts stay available as separate typed answers. Entries start in a unique_ptr
 * and pass into shared ownership through the two helpers at the end.
 */
#include "gentl/info/CDefaultUrlInfo.h"

#include <cinttypes>
#include <cstdio>

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

namespace {

std::string Hex(uint64_t value) {
    // 64 bits give at most 16 hex digits, so 24 bytes hold them and the NUL. The text has no 0x
    // prefix and no padding: 4096 becomes "1000".
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

}  // namespace

CDefaultUrlInfo::CDefaultUrlInfo(const char* fileName, uint64_t registerAddress, uint64_t fileSize,
                                 int32_t schemaMajor, int32_t schemaMinor, int32_t fileMajor,
                                 int32_t fileMinor, int32_t fileSubminor, bool appendSchemaVersion,
                                 const char* sha1, int32_t schemaSubminor)
    : m_sha1(sha1 != nullptr ? sha1 : ""),
      m_fileName(fileName),
      m_registerAddress(registerAddress),
      m_fileSize(fileSize),
      m_schemaMajor(schemaMajor),
      m_schemaMinor(schemaMinor),
      m_fileMajor(fileMajor),
      m_fileMinor(fileMinor),
      m_fileSubminor(fileSubminor) {
    m_url = "local:///" + m_fileName + ";" + Hex(registerAddress) + ";" + Hex(fileSize);
    if (appendSchemaVersion) {
        // Version numbers are decimal, as the description's attributes write them.
        m_url += "?SchemaVersion=" + std::to_string(schemaMajor) + "." +
                 std::to_string(schemaMinor) + "." + std::to_string(schemaSubminor);
    }
}

GC_ERROR CDefaultUrlInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize) {
    // Checked ahead of the switch because RG_INFO_CASE expands to a bare return with no room for a
    // condition. A null or empty sha1 thus reads as not implemented rather than as an empty text.
    if (iInfoCmd == URL_INFO_FILE_SHA1_HASH && m_sha1.empty()) {
        return AnswerNotImplemented(piType, piSize);
    }
    switch (iInfoCmd) {
        RG_INFO_CASE(URL_INFO_URL, String, m_url.c_str());
        RG_INFO_CASE(URL_INFO_SCHEMA_VER_MAJOR, Int32, m_schemaMajor);
        RG_INFO_CASE(URL_INFO_SCHEMA_VER_MINOR, Int32, m_schemaMinor);
        RG_INFO_CASE(URL_INFO_FILE_VER_MAJOR, Int32, m_fileMajor);
        RG_INFO_CASE(URL_INFO_FILE_VER_MINOR, Int32, m_fileMinor);
        RG_INFO_CASE(URL_INFO_FILE_VER_SUBMINOR, Int32, m_fileSubminor);
        RG_INFO_CASE(URL_INFO_FILE_SHA1_HASH, String, m_sha1.c_str());
        RG_INFO_CASE(URL_INFO_FILE_REGISTER_ADDRESS, UInt64, m_registerAddress);
        RG_INFO_CASE(URL_INFO_FILE_SIZE, UInt64, m_fileSize);
        RG_INFO_CASE(URL_INFO_SCHEME, Int32, URL_SCHEME_LOCAL);
        RG_INFO_CASE(URL_INFO_FILENAME, String, m_fileName.c_str());
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

// Returns the code alone; unlike AnswerNotImplemented it leaves the caller's type and size as they
// were.
GC_ERROR CDefaultUrlInfo::GetPrivateInfo(uint32_t, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

std::shared_ptr<IEnumerationInfo> CDefaultUrlInfo::Clone() const {
    return std::make_shared<CDefaultUrlInfo>(*this);
}

IEnumerationInfoPtr MakeUrlInfo(std::unique_ptr<CDefaultUrlInfo> entry) {
    return IEnumerationInfoPtr(std::move(entry));
}

// Other holders of the old entry keep it; it is destroyed here only if this was the last
// reference.
void ResetUrlInfo(IEnumerationInfoPtr& holder, std::unique_ptr<CDefaultUrlInfo> entry) {
    holder = IEnumerationInfoPtr(std::move(entry));
}

}  // namespace rg::gentl
