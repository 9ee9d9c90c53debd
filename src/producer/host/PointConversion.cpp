/*
 * Turns 16-bit range pixels into points of three floats by scaling each range value and
 * multiplying it by per-column and per-row factors from RayTables. A scalar path and, on x86, an
 * AVX2 path do the same arithmetic in the same order so that their output matches. A caller names
 * a path or uses the overload that picks one for the processor. Rows are packed without padding, 2
 * bytes per pixel in and 12 out.
 */
#include "host/PointConversion.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Says only that the AVX2 code is compiled in; whether the processor can run it is asked at run
// time.
#define RG_HOST_HAVE_AVX2_PATH 1
#endif

namespace rg::host {

static_assert(std::endian::native == std::endian::little,
              "frames and points are little-endian; the copies below assume the host is too");

namespace {

// The bits of a quiet NaN, shared so that both paths write the same pattern for a pixel without a
// range.
constexpr uint32_t kNoPointBits = 0x7FC00000u;
constexpr float kRangeScale = 10000.0f;
constexpr float kRangeFullScale = 65535.0f;

void ConvertRowScalar(const uint8_t* range, const float* columnX, float rowY, uint32_t first,
                      uint32_t width, uint8_t* points) {
    for (uint32_t j = first; j < width; ++j) {
        uint16_t r;
        std::memcpy(&r, range + 2 * size_t{j}, sizeof r);
        float p[3];
        if (r == 0) {
            const float nan = std::bit_cast<float>(kNoPointBits);
            p[0] = p[1] = p[2] = nan;
        } else {
            // 65535 gives 10000 and 13107 gives 2000. The order, multiply then divide, must match
            // ConvertAvx2, since another order can round differently.
            const float z = (static_cast<float>(r) * kRangeScale) / kRangeFullScale;
            p[0] = z * columnX[j];
            p[1] = z * rowY;
            p[2] = z;
        }
        std::memcpy(points + 12 * size_t{j}, p, sizeof p);
    }
}

void ConvertScalar(const RayTables& tables, const uint8_t* range, uint8_t* points) {
    const uint32_t width = tables.Width();
    const size_t rowIn = 2 * size_t{width};
    const size_t rowOut = 12 * size_t{width};
    for (uint32_t i = 0; i < tables.Height(); ++i) {
        ConvertRowScalar(range + i * rowIn, tables.ColumnX(), tables.RowY()[i], 0, width,
                         points + i * rowOut);
    }
}

#ifdef RG_HOST_HAVE_AVX2_PATH

// Eight pixels per step. z (NaN where r = 0) is spread over the three output vectors of the
// eight points with one permutation each (output float n holds z of pixel n / 3) and multiplied
// by the per-column factors x, y, 1 laid out the same way. Multiplying a quiet NaN returns that
// NaN unchanged and z * 1.0f is z, so each float is exactly the scalar one.
__attribute__((target("avx2"))) void ConvertAvx2(const RayTables& tables, const uint8_t* range,
                                                 uint8_t* points) {
    const uint32_t width = tables.Width();
    const size_t rowIn = 2 * size_t{width};
    const size_t rowOut = 12 * size_t{width};
    // Rounds down to a multiple of 8: width 645 gives 640, leaving columns 640 to 644 to the
    // scalar code.
    const uint32_t vectorEnd = width & ~7u;
    const __m256 scale = _mm256_set1_ps(kRangeScale);
    const __m256 fullScale = _mm256_set1_ps(kRangeFullScale);
    const __m256 noPoint = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kNoPointBits)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i spread1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i spread2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    // Positions of the y factor in each of the three output vectors.
    constexpr int kY0 = 0b10010010;
    // Bit n stands for float n of its vector. This second vector starts at float 8, the third
    // factor of pixel 2, so y falls on floats 10 and 13, which are bits 2 and 5.
    constexpr int kY1 = 0b00100100;
    constexpr int kY2 = 0b01001001;
    const float* factors = tables.PointFactors();

    for (uint32_t i = 0; i < tables.Height(); ++i) {
        const uint8_t* in = range + i * rowIn;
        uint8_t* out = points + i * rowOut;
        const float rowY = tables.RowY()[i];
        const __m256 y = _mm256_set1_ps(rowY);
        for (uint32_t j = 0; j < vectorEnd; j += 8) {
            const __m128i r16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j));
            const __m256i r32 = _mm256_cvtepu16_epi32(r16);
            __m256 z = _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(r32), scale), fullScale);
            // A zero range first computes to 0; the compare mask then swaps in the NaN, which the
            // multiplications carry into all three coordinates.
            z = _mm256_blendv_ps(z, noPoint, _mm256_castsi256_ps(_mm256_cmpeq_epi32(r32, zero)));
            const float* f = factors + 3 * size_t{j};
            // The y slots loaded from the table are replaced by this row's factor, so one table
            // serves every row.
            const __m256 f0 = _mm256_blend_ps(_mm256_loadu_ps(f), y, kY0);
            const __m256 f1 = _mm256_blend_ps(_mm256_loadu_ps(f + 8), y, kY1);
            const __m256 f2 = _mm256_blend_ps(_mm256_loadu_ps(f + 16), y, kY2);
            const __m256 o0 = _mm256_mul_ps(_mm256_permutevar8x32_ps(z, spread0), f0);
            const __m256 o1 = _mm256_mul_ps(_mm256_permutevar8x32_ps(z, spread1), f1);
            const __m256 o2 = _mm256_mul_ps(_mm256_permutevar8x32_ps(z, spread2), f2);
            float* o = reinterpret_cast<float*>(out + 12 * size_t{j});
            _mm256_storeu_ps(o, o0);
            _mm256_storeu_ps(o + 8, o1);
            _mm256_storeu_ps(o + 16, o2);
        }
        // Finishes the columns from vectorEnd on: the whole row when width is below 8, nothing
        // when it is a multiple of 8.
        ConvertRowScalar(in, tables.ColumnX(), rowY, vectorEnd, width, out);
    }
}

#endif

}  // namespace

bool ConversionPathSupported(ConversionPath path) {
    switch (path) {
        case ConversionPath::kScalar:
            return true;
        case ConversionPath::kAvx2:
#ifdef RG_HOST_HAVE_AVX2_PATH
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

ConversionPath BestConversionPath() {
    // The processor is asked once, on the first call; initialisation of a local static is
    // thread-safe.
    static const ConversionPath best = ConversionPathSupported(ConversionPath::kAvx2)
                                           ? ConversionPath::kAvx2
                                           : ConversionPath::kScalar;
    return best;
}

const char* ConversionPathName(ConversionPath path) {
    switch (path) {
        case ConversionPath::kScalar:
            return "scalar";
        case ConversionPath::kAvx2:
            return "avx2";
    }
    return "unknown";
}

void ConvertRangeToPoints(ConversionPath path, const RayTables& tables, const uint8_t* range,
                          uint8_t* points) {
#ifdef RG_HOST_HAVE_AVX2_PATH
    // The processor is not checked here, so a caller naming kAvx2 must first have
    // ConversionPathSupported confirm it, or the call can hit an illegal instruction. Builds
    // without the AVX2 code take the scalar path for any value.
    if (path == ConversionPath::kAvx2) {
        ConvertAvx2(tables, range, points);
        return;
    }
#else
    (void)path;
#endif
    ConvertScalar(tables, range, points);
}

void ConvertRangeToPoints(const RayTables& tables, const uint8_t* range, uint8_t* points) {
    ConvertRangeToPoints(BestConversionPath(), tables, range, points);
}

}  // namespace rg::host
