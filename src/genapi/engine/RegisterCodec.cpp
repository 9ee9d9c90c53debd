/*
 * Converts between raw register bytes and integers or floats, without keeping state. LoadUnsigned
 * and StoreUnsigned deal with byte order, so the field and float functions above them work on a
 * plain 64-bit value. Writing a bit field reads the buffer first, so it must already hold the
 * register's current bytes.
 */
#include "engine/RegisterCodec.h"

#include <cstring>
#include <limits>

namespace GenApi::Engine::Codec {

unsigned BitFromLsb(unsigned describedBit, size_t lengthBytes, bool littleEndian) {
    if (littleEndian) return describedBit;
    // In a 4-byte big-endian register, described bit 0 becomes 31 and bit 31 becomes 0.
    const unsigned top = static_cast<unsigned>(lengthBytes * 8 - 1);
    return describedBit <= top ? top - describedBit : 0;
}

uint64_t LoadUnsigned(const uint8_t* buf, size_t len, bool littleEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < len && i < 8; ++i) {
        // Bytes are taken most significant first: 12 34 loads as 0x3412 in little-endian order and
        // as 0x1234 in big-endian order.
        const uint8_t b = littleEndian ? buf[len - 1 - i] : buf[i];
        v = (v << 8) | b;
    }
    return v;
}

void StoreUnsigned(uint8_t* buf, size_t len, bool littleEndian, uint64_t v) {
    for (size_t i = 0; i < len && i < 8; ++i) {
        const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        if (littleEndian)
            buf[i] = b;
        else
            buf[len - 1 - i] = b;
    }
}

namespace {
uint64_t Mask(unsigned bits) {
    // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart.
    return bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
}
}  // namespace

int64_t DecodeInt(const uint8_t* buf, size_t len, bool littleEndian, bool isSigned, unsigned lsb,
                  unsigned msb) {
    const uint64_t raw = LoadUnsigned(buf, len, littleEndian);
    if (msb < lsb || lsb > 63) return 0;
    const unsigned bits = (msb > 63 ? 63 : msb) - lsb + 1;
    uint64_t v = (raw >> lsb) & Mask(bits);
    // Copies the field's top bit upwards: bits 4..7 of 0xF0 give 15, which becomes -1 when signed.
    if (isSigned && bits < 64 && (v >> (bits - 1)) & 1) v |= ~Mask(bits);
    return static_cast<int64_t>(v);
}

void EncodeInt(uint8_t* buf, size_t len, bool littleEndian, int64_t value, unsigned lsb,
               unsigned msb) {
    if (msb < lsb || lsb > 63) return;
    const unsigned bits = (msb > 63 ? 63 : msb) - lsb + 1;
    uint64_t raw = LoadUnsigned(buf, len, littleEndian);
    const uint64_t m = Mask(bits) << lsb;
    // Excess high bits of the value are dropped: storing 0x1A in bits 4..7 of 0x53 gives 0xA3.
    raw = (raw & ~m) | ((static_cast<uint64_t>(value) << lsb) & m);
    StoreUnsigned(buf, len, littleEndian, raw);
}

int64_t FieldMin(unsigned bits, bool isSigned) {
    if (!isSigned) return 0;
    if (bits >= 64) return std::numeric_limits<int64_t>::min();
    // A signed 8-bit field starts at -128.
    return -static_cast<int64_t>(uint64_t{1} << (bits - 1));
}

int64_t FieldMax(unsigned bits, bool isSigned) {
    // An unsigned 64-bit field cannot be represented fully in int64; its range stops at int64 max.
    if (bits >= 64) return std::numeric_limits<int64_t>::max();
    if (isSigned) return static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
    return static_cast<int64_t>(Mask(bits));
}

double DecodeFloat(const uint8_t* buf, size_t len, bool littleEndian) {
    if (len == 4) {
        const uint32_t u = static_cast<uint32_t>(LoadUnsigned(buf, 4, littleEndian));
        float f;
        // Copying the bytes keeps the bit pattern, where a cast would convert the number.
        std::memcpy(&f, &u, 4);
        return f;
    }
    if (len == 8) {
        const uint64_t u = LoadUnsigned(buf, 8, littleEndian);
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    return 0.0;
}

void EncodeFloat(uint8_t* buf, size_t len, bool littleEndian, double v) {
    if (len == 4) {
        const float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        StoreUnsigned(buf, 4, littleEndian, u);
    } else if (len == 8) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        StoreUnsigned(buf, 8, littleEndian, u);
    }
}

}  // namespace GenApi::Engine::Codec
