/*
 * Represents a node-map file held in a module's register space, as a ready-made "local:" URL
 * together with the values behind it. The constructor does all the formatting; after that GetInfo
 * only picks a stored value and passes it to the writer of the matching type. MakeUrlInfo and
 * ResetUrlInfo turn a uniquely owned entry into a shared one, which is the form the info interface
 * is passed around in.
 */
#include "gentl/info/DefaultUrlInfo.h"

#include <cinttypes>
#include <cstdio>

#include "gentl/info/InfoWriters.h"

namespace rg::gentl {

namespace {

std::string Hex(uint64_t value) {
    // The longest result, for the largest uint64_t, is 16 digits plus the NUL, so snprintf never
    // truncates here. Zero gives "0", not an empty text.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

}  // namespace

// fileName must not be null, because it goes directly into a std::string; sha1 may be null and is
// then stored as empty.
CDefaultUrlInfo::CDefaultUrlInfo(const char* fileName, uint64_t registerAddress, uint64_t fileSize, int32_t schemaMajor,
                                 int32_t schemaMinor, int32_t fileMajor, int32_t fileMinor, int32_t fileSubminor,
                                 bool appendSchemaVersion, const char* sha1)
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
        m_url += "?SchemaVersion=" + Hex(static_cast<uint32_t>(schemaMajor)) + "." +
                 Hex(static_cast<uint32_t>(schemaMinor)) + ".0";
    }
}

GC_ERROR CDefaultUrlInfo::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case URL_INFO_URL:
            return WriteInfoString(piType, pBuffer, piSize, m_url.c_str(), "URL_INFO_URL");
        case URL_INFO_SCHEMA_VER_MAJOR:
            return WriteInfoInt32(piType, pBuffer, piSize, m_schemaMajor, "URL_INFO_SCHEMA_VER_MAJOR");
        case URL_INFO_SCHEMA_VER_MINOR:
            return WriteInfoInt32(piType, pBuffer, piSize, m_schemaMinor, "URL_INFO_SCHEMA_VER_MINOR");
        case URL_INFO_FILE_VER_MAJOR:
            return WriteInfoInt32(piType, pBuffer, piSize, m_fileMajor, "URL_INFO_FILE_VER_MAJOR");
        case URL_INFO_FILE_VER_MINOR:
            return WriteInfoInt32(piType, pBuffer, piSize, m_fileMinor, "URL_INFO_FILE_VER_MINOR");
        case URL_INFO_FILE_VER_SUBMINOR:
            return WriteInfoInt32(piType, pBuffer, piSize, m_fileSubminor, "URL_INFO_FILE_VER_SUBMINOR");
        case URL_INFO_FILE_SHA1_HASH:
            // An empty hash means none was supplied. Answering not implemented lets a caller tell
            // that apart from a real hash.
            if (m_sha1.empty()) {
                return AnswerNotImplemented(piType, piSize);
            }
            return WriteInfoString(piType, pBuffer, piSize, m_sha1.c_str(), "URL_INFO_FILE_SHA1_HASH");
        case URL_INFO_FILE_REGISTER_ADDRESS:
            return WriteInfoUInt64(piType, pBuffer, piSize, m_registerAddress, "URL_INFO_FILE_REGISTER_ADDRESS");
        case URL_INFO_FILE_SIZE:
            return WriteInfoUInt64(piType, pBuffer, piSize, m_fileSize, "URL_INFO_FILE_SIZE");
        case URL_INFO_SCHEME:
            return WriteInfoInt32(piType, pBuffer, piSize, URL_SCHEME_LOCAL, "URL_INFO_SCHEME");
        case URL_INFO_FILENAME:
            return WriteInfoString(piType, pBuffer, piSize, m_fileName.c_str(), "URL_INFO_FILENAME");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultUrlInfo::GetPrivateInfo(uint32_t, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }

// The finished URL is copied with the other fields and not composed again.
std::shared_ptr<IEnumerationInfo> CDefaultUrlInfo::Clone() const { return std::make_shared<CDefaultUrlInfo>(*this); }

// The unique_ptr is emptied and the shared pointer becomes the owner; a null entry yields an empty
// pointer.
IEnumerationInfoPtr MakeUrlInfo(std::unique_ptr<CDefaultUrlInfo> entry) {
    return IEnumerationInfoPtr(std::move(entry));
}

void ResetUrlInfo(IEnumerationInfoPtr& holder, std::unique_ptr<CDefaultUrlInfo> entry) {
    holder = IEnumerationInfoPtr(std::move(entry));
}

}  // namespace rg::gentl
