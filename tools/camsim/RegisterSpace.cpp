/*
 * Keeps each mapped region as a zero-filled byte array in a map sorted by base address. Every
 * access goes through Find, which accepts a span only when it lies wholly inside one region; Read
 * and Store then copy raw bytes, and the typed helpers convert byte order around them. The
 * writable flags are kept apart from the data: Store does not consult them, IsWritable reports
 * them.
 */
#include "RegisterSpace.h"

#include <cstring>
#include <stdexcept>

namespace camsim {

void RegisterSpace::AddRegion(uint32_t base, uint32_t size, bool writable) {
    // The sum is taken in 64 bits so a region may end exactly at the top: base 0xFFFFFFFC with
    // size 4 gives 0x100000000 and is accepted.
    if (size == 0 || size % 4 != 0 || base % 4 != 0 || uint64_t(base) + size > 0x100000000ull)
        throw std::invalid_argument("region must be word aligned and inside the address space");
    Region r{base, Bytes(size, 0), std::vector<bool>(size / 4, writable)};
    m_regions.emplace(base, std::move(r));
}

const RegisterSpace::Region* RegisterSpace::Find(uint32_t addr, uint32_t size) const {
    // upper_bound gives the first region starting after addr, so the one before it is the
    // candidate.
    auto it = m_regions.upper_bound(addr);
    if (it == m_regions.begin()) return nullptr;
    --it;
    const Region& r = it->second;
    uint64_t off = uint64_t(addr) - r.base;
    // Comparing size with the room left avoids an overflowing addr + size.
    if (off >= r.data.size() || size > r.data.size() - off) return nullptr;
    return &r;
}

RegisterSpace::Region* RegisterSpace::Find(uint32_t addr, uint32_t size) {
    return const_cast<Region*>(static_cast<const RegisterSpace*>(this)->Find(addr, size));
}

void RegisterSpace::SetWritable(uint32_t addr, uint32_t size, bool writable) {
    Region* r = Find(addr, size);
    if (!r) throw std::invalid_argument("not mapped");
    // The end rounds up to whole words: offset 2 with size 4 gives (2 + 4 + 3) / 4 = 2, so words 0
    // and 1 change.
    for (uint32_t w = (addr - r->base) / 4; w < (addr - r->base + size + 3) / 4; ++w)
        r->writable[w] = writable;
}

bool RegisterSpace::IsMapped(uint32_t addr, uint32_t size) const {
    return Find(addr, size) != nullptr;
}

bool RegisterSpace::IsWritable(uint32_t addr, uint32_t size) const {
    const Region* r = Find(addr, size);
    if (!r) return false;
    for (uint32_t w = (addr - r->base) / 4; w < (addr - r->base + size + 3) / 4; ++w)
        if (!r->writable[w]) return false;
    return true;
}

bool RegisterSpace::Read(uint32_t addr, uint8_t* out, uint32_t size) const {
    const Region* r = Find(addr, size);
    if (!r) return false;
    std::memcpy(out, r->data.data() + (addr - r->base), size);
    return true;
}

bool RegisterSpace::Store(uint32_t addr, const uint8_t* data, uint32_t size) {
    Region* r = Find(addr, size);
    if (!r) return false;
    std::memcpy(r->data.data() + (addr - r->base), data, size);
    return true;
}

uint32_t RegisterSpace::GetBE(uint32_t addr) const {
    uint8_t b[4] = {};
    Read(addr, b, 4);
    return Get32(b);
}

void RegisterSpace::SetBE(uint32_t addr, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    Store(addr, b, 4);
}

uint32_t RegisterSpace::GetLE(uint32_t addr) const {
    uint8_t b[4] = {};
    Read(addr, b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void RegisterSpace::SetLE(uint32_t addr, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Store(addr, b, 4);
}

float RegisterSpace::GetFloatLE(uint32_t addr) const {
    uint32_t v = GetLE(addr);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

void RegisterSpace::SetFloatLE(uint32_t addr, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    SetLE(addr, v);
}

void RegisterSpace::SetText(uint32_t addr, uint32_t size, const std::string& text) {
    Bytes b(size, 0);
    // The last byte stays zero as terminator: a 16-byte field holds 15 characters.
    std::memcpy(b.data(), text.data(), std::min<size_t>(text.size(), size - 1));
    Store(addr, b.data(), size);
}

}  // namespace camsim
