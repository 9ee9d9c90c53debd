#pragma once
// The range-to-point conversion of one half-image. Per pixel with range value r (unsigned
// 16-bit, little-endian):
//   r = 0:  x, y and z are the quiet NaN 0x7FC00000 (no measurement);
//   else:   z = ((float)r * 10000.0f) / 65535.0f, then x = z * column factor, y = z * row factor,
// every operation in single precision, written as three little-endian floats x, y, z.
//
// The scalar path is the definition. The vector path gives the same bits: it uses the same
// operations (IEEE multiply and divide, no fused multiply-add, no reciprocal) in the same
// order; it is chosen once at run time when the processor has it.

#include <cstddef>
#include <cstdint>

#include "host/RayTables.h"

namespace rg::host {

enum class ConversionPath {
    kScalar,
    kAvx2,
};

// The fastest path this processor runs.
[[nodiscard]] ConversionPath BestConversionPath();
[[nodiscard]] bool ConversionPathSupported(ConversionPath path);
[[nodiscard]] const char* ConversionPathName(ConversionPath path);

// Converts tables.Width() x tables.Height() range values at `range` into as many 12-byte points
// at `points`. Neither pointer needs any alignment; the two areas must not overlap. The path
// must be supported.
void ConvertRangeToPoints(ConversionPath path, const RayTables& tables, const uint8_t* range,
                          uint8_t* points);

// With the best path.
void ConvertRangeToPoints(const RayTables& tables, const uint8_t* range, uint8_t* points);

}  // namespace rg::host
