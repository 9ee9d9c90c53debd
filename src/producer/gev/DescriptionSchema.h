#pragma once
// The GenApi schema version a camera's description declares in the attributes of its root
// element. The port announces it in the description's URL, so that a consumer picks the rules
// the file was written for.

#include <cstdint>
#include <string_view>

namespace rg::gev {

struct SchemaVersion {
    uint32_t major = 1;
    uint32_t minor = 0;
    uint32_t subMinor = 0;
};

enum class SchemaScan {
    kFound,       // the root's start tag is complete and declares the version
    kIncomplete,  // the text ends before the root's start tag does: read more of the file
    kAbsent,      // not a description, or its root declares no usable version
};

// Reads the root element's SchemaMajorVersion, SchemaMinorVersion and SchemaSubMinorVersion
// (decimal; a missing sub-minor version reads as 0) from the start of a description. Skips a
// byte-order mark, the XML declaration, processing instructions, comments and a document type.
SchemaScan ScanSchemaVersion(std::string_view xml, SchemaVersion& version);

}  // namespace rg::gev
