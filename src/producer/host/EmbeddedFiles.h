#pragma once
// The GenICam node-map files of the system, interface, device and data-stream modules,
// compiled into the producer: one constant blob with the files one after another (each
// followed by a NUL that is not part of it) and a table of names, offsets, sizes and SHA-1
// digests made from the bytes when the library is built. Lookups compare names exactly
// (case-sensitive) in table order; all data is constant, so nothing here locks or throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rg::host {

struct EmbeddedFileRecord {
    const char* name;
    int64_t offset;    // into the blob
    uint64_t size;     // bytes of the file, without the NUL that follows it
    const char* sha1;  // 40 lowercase hexadecimal digits
};

inline constexpr size_t kEmbeddedFileCount = 4;
extern const EmbeddedFileRecord kEmbeddedFileTable[kEmbeddedFileCount];
extern const unsigned char kEmbeddedBlob[];

// The file's first byte, its size written to *size; null (size 0) for a name not in the table.
// A null size pointer gives null and writes nothing.
[[nodiscard]] const uint8_t* GetEmbeddedFile(const char* name, uint64_t* size);
// The file's SHA-1 text; empty for a name not in the table.
[[nodiscard]] std::string GetEmbeddedFileSha1(const char* name);
// Replaces the content of `file` with the named file's bytes; empty for a name not in the table.
void LoadEmbeddedFile(std::vector<uint8_t>& file, const char* name);

}  // namespace rg::host
