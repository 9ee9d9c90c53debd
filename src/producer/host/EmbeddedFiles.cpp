/*
 * Looks files up by name in a constant table and hands out pointers into the blob, or copies of
 * the bytes or the digest text. The lookups share Find, so a null name is treated like an unknown
 * one.
 */
#include "host/EmbeddedFiles.h"

#include <cstring>

namespace rg::host {

namespace {

const EmbeddedFileRecord* Find(const char* name) {
    if (name == nullptr) return nullptr;
    for (const EmbeddedFileRecord& r : kEmbeddedFileTable) {
        if (std::strcmp(r.name, name) == 0) return &r;
    }
    return nullptr;
}

}  // namespace

const uint8_t* GetEmbeddedFile(const char* name, uint64_t* size) {
    if (size == nullptr) return nullptr;
    *size = 0;
    const EmbeddedFileRecord* r = Find(name);
    if (r == nullptr) return nullptr;
    *size = r->size;
    return kEmbeddedBlob + r->offset;
}

std::string GetEmbeddedFileSha1(const char* name) {
    const EmbeddedFileRecord* r = Find(name);
    return r != nullptr ? r->sha1 : std::string();
}

void LoadEmbeddedFile(std::vector<uint8_t>& file, const char* name) {
    uint64_t size = 0;
    const uint8_t* data = GetEmbeddedFile(name, &size);
    // For an unknown name data is null and size 0, so the empty range clears the vector.
    file.assign(data, data + size);
}

}  // namespace rg::host
