#pragma once
// Conversion between register bytes and values: byte order, sign, bit fields, IEEE floats.
// Bit positions here count from the least significant bit of the whole register value.
#include <cstddef>
#include <cstdint>

namespace GenApi::Engine::Codec {

// A register's bit number as written in the description: little-endian registers number from
// the least significant bit, big-endian registers from the most significant one.
unsigned BitFromLsb(unsigned describedBit, size_t lengthBytes, bool littleEndian);

uint64_t LoadUnsigned(const uint8_t* buf, size_t len, bool littleEndian);
void StoreUnsigned(uint8_t* buf, size_t len, bool littleEndian, uint64_t v);

// Reads bits lsb..msb (inclusive) of a 1..8 byte register, sign-extending when asked.
int64_t DecodeInt(const uint8_t* buf, size_t len, bool littleEndian, bool isSigned, unsigned lsb,
                  unsigned msb);
// Replaces bits lsb..msb of the register with the value's low bits, keeping the others.
void EncodeInt(uint8_t* buf, size_t len, bool littleEndian, int64_t value, unsigned lsb,
               unsigned msb);

// Range of a field of that many bits.
int64_t FieldMin(unsigned bits, bool isSigned);
int64_t FieldMax(unsigned bits, bool isSigned);

// 4- or 8-byte IEEE 754 value.
double DecodeFloat(const uint8_t* buf, size_t len, bool littleEndian);
void EncodeFloat(uint8_t* buf, size_t len, bool littleEndian, double v);

}  // namespace GenApi::Engine::Codec
