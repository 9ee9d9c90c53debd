/*
 * Packs a frame's measured points into a dense array with a pixel-to-point index map, then derives
 * range maps, colours and distances from these on demand. A map request goes through CachedMap and
 * fillRangeMap to scaledRow, which scales each run of points and leaves storing a pixel to a small
 * writer function. Points, index map, size and depth range stay unchanged after construction and
 * are read without a lock, while each derived product is built under its own mutex and counted.
 * The branch-free scaling and the colour table have to give the same values as scaledValue and
 * rampColor.
 */
#include "datalayer/DepthDataSet.h"

#include <algorithm>
#include <array>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

constexpr float kColorFactor = 1.0f / 255.0f;
// Gray level for the points of a frame without an intensity picture; 200 / 255 is about 0.78.
constexpr float kNoIntensityGray = 200.0f;

// A map computed on its first request and kept: `fill` runs once, under the map's own lock,
// and the count of computations goes up by one.
template <class Fill>
Image CachedMap(std::recursive_mutex& mutex, Image& cache, std::atomic<int>& count, Fill fill) {
    // Taken before the cache is tested, so a second thread asking for the same map waits and then
    // finds it filled.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (cache.isNull()) {
        fill(cache);
        ++count;
    }
    return cache;
}

}  // namespace

// If either dimension is not positive, both become 0: 640 x -1 is kept as 0 x 0. Width times
// height is thus the pixel count throughout, and loops over it do nothing for such a frame.
DepthDataSet::DepthDataSet(int width, int height, const std::uint16_t* intensity,
                           const std::uint16_t* confidence, const float* points, float depthMin,
                           float depthMax)
    : m_width(width > 0 && height > 0 ? static_cast<unsigned>(width) : 0u),
      m_height(width > 0 && height > 0 ? static_cast<unsigned>(height) : 0u),
      m_depthMin(depthMin),
      m_depthMax(depthMax) {
    if (intensity)
        m_intensity.assign(intensity, ImageFormat::Mono16, static_cast<int>(m_width),
                           static_cast<int>(m_height));
    if (confidence)
        m_confidence.assign(confidence, ImageFormat::Mono16, static_cast<int>(m_width),
                            static_cast<int>(m_height));
    // Without points both m_points and m_indexMap stay null, which the functions below test before
    // they use them.
    if (!points) return;
    const std::size_t count = static_cast<std::size_t>(m_width) * m_height;
    osg::ref_ptr<osg::Vec3Array> array = new osg::Vec3Array();
    // Room for a frame without holes, so push_back does not reallocate; shrink_to_fit below asks
    // for the unused part to be given back.
    array->reserve(count);
    auto map = boost::make_shared<std::vector<std::uint32_t>>(count, 0u);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = points + 3 * i;
        // Only z decides whether a pixel is a hole. For z values 1.5, NaN, 2.0 the map becomes 0,
        // kNoPoint, 1 and two points are stored, so the indexes of neighbouring measured pixels
        // are consecutive. scaledRow depends on that.
        if (std::isnan(p[2])) {
            (*map)[i] = kNoPoint;
            continue;
        }
        array->push_back(osg::Vec3f(p[0], p[1], p[2]));
        (*map)[i] = next++;
    }
    array->asVector().shrink_to_fit();
    m_points = array;
    m_indexMap = map;
}

float DepthDataSet::rangeValue(const osg::Vec3f& p, bool radial) {
    if (!radial) return p.z();
    // Summed in float, with only the root taken in double: (3, 4, 12) gives 13. The distance
    // method works in double throughout and may differ in the last digits.
    const float sum = (p.x() * p.x() + p.y() * p.y()) + p.z() * p.z();
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

// Maps the range linearly to 0..top and cuts off the fraction. With minimum 1, maximum 3 and top
// 255 the scale is 127.5, so d = 1.5 gives 63.75 and returns 63.
std::uint32_t DepthDataSet::scaledValue(float d, float minimum, float maximum, std::uint32_t top) {
    if (std::isnan(d)) return 0;
    // A range without width (or NaN ends) has no scale: every measured point is at the top.
    if (!(maximum > minimum)) return top;
    const float scale = static_cast<float>(top) / (maximum - minimum);
    // A very narrow range, 1e-38 for example, makes the scale overflow to infinity. What remains
    // is a two-way split: above the minimum or not.
    if (!std::isfinite(scale)) return d > minimum ? top : 0;
    const float offset = d - minimum;
    if (!(offset > 0.0f)) return 0;  // at or below the minimum, -inf
    // The product of two floats is exact in double, so rounding cannot lift a value to the next
    // step before the fraction is cut off.
    const double product = static_cast<double>(offset) * static_cast<double>(scale);
    // Has to come before the conversion, since turning an infinite or too large double into an
    // integer is undefined. The negated comparison also catches NaN.
    if (!(product < static_cast<double>(top))) return top;  // beyond the maximum, +inf
    return static_cast<std::uint32_t>(product);
}

void DepthDataSet::rampColor(std::uint32_t v, std::uint8_t rgb[3]) {
    // Selects instead of branches: a frame's holes (0, black) fall between ramp colours.
    v = std::min(v, 65535u);
    // Bits 14 and 15 choose one of four quarters, and level runs from 0 to 255 within each.
    // Colours are packed with red in the lowest byte: green rises over red, red falls, blue rises
    // over green, green falls. For v = 20000 the level is 56 in the second quarter, which gives
    // (199, 255, 0).
    const std::uint32_t level = (v >> 6) & 0xFFu;
    std::uint32_t o = (v >> 14) & 1u ? 0xFF00u | (255u - level) : (level << 8) | 0xFFu;
    // The upper half repeats the lower half's pattern one byte higher: red and green become green
    // and blue. For v = 40000 the level is 113 and the colour (0, 255, 113).
    o = v >> 15 ? o << 8 : o;
    o = v == 0 ? 0u : o;
    rgb[0] = static_cast<std::uint8_t>(o & 0xFFu);
    rgb[1] = static_cast<std::uint8_t>((o >> 8) & 0xFFu);
    rgb[2] = static_cast<std::uint8_t>((o >> 16) & 0xFFu);
}

namespace {

// scaledValue for a depth range with a finite, positive scale, without branches: the same
// comparisons in the same order, so NaN, infinities and the ends give the same values.
inline std::uint32_t scaledInRange(float d, float minimum, float scale, double top) {
    const float offset = d - minimum;
    const double product = static_cast<double>(offset) * static_cast<double>(scale);
    // A NaN or infinite product fails the comparison and becomes top, so it is never converted
    // itself. A NaN or negative offset then gives 0 in the next line.
    const double clamped = product < top ? product : top;
    return offset > 0.0f ? static_cast<std::uint32_t>(clamped) : 0u;
}

}  // namespace

// One row of a range map over a depth range with a finite scale, run by run: the points of a
// run of measured pixels lie one after the other (they follow the pixels' order), so each run
// is one plain loop over its points, and the pixels between runs are black.
template <bool Radial, class Write>
void scaledRow(const std::uint32_t* indexes, unsigned width, const osg::Vec3f* points,
               std::size_t count, float minimum, float scale, double top, std::uint8_t* line,
               Write write) {
    // For the indexes kNoPoint, 0, 1, kNoPoint, 2 this writes black, a run of two points starting
    // at point 0, black, and a run of one starting at point 2.
    unsigned column = 0;
    while (column < width) {
        for (; column < width && indexes[column] == DepthDataSet::kNoPoint; ++column)
            write(line, column, 0u);
        const unsigned start = column;
        for (; column < width && indexes[column] != DepthDataSet::kNoPoint; ++column) {
        }
        // The row ended in holes, so there is no run and indexes[start] would lie past the row.
        if (start == column) continue;
        const std::size_t first = indexes[start];
        // Limits the run to the points that exist. With first = 8, count = 10 and five pixels, two
        // are scaled and the other three are written black below. The inner min keeps the
        // subtraction from wrapping when first is beyond count.
        const std::size_t run =
            std::min<std::size_t>(column - start, count - std::min(first, count));
        const osg::Vec3f* p = points + first;
        // Radial is a template argument, so the choice of range value is settled at compile time
        // and costs nothing per pixel.
        for (std::size_t i = 0; i < run; ++i)
            write(line, start + static_cast<unsigned>(i),
                  scaledInRange(Radial ? DepthDataSet::rangeValue(p[i], true) : p[i].z(), minimum,
                                scale, top));
        for (unsigned c = start + static_cast<unsigned>(run); c < column; ++c)
            write(line, c, 0u);
    }
}

template <class Write>
void DepthDataSet::fillRangeMap(Image& cache, bool radial, ImageFormat format, std::uint32_t top,
                                Write write) {
    cache.allocate(format, static_cast<int>(m_width), static_cast<int>(m_height));
    // The same expression as in scaledValue; both paths need the identical scale to give identical
    // pixels.
    const float scale = static_cast<float>(top) / (m_depthMax - m_depthMin);
    const bool inRange = m_depthMax > m_depthMin && std::isfinite(scale);
    const bool complete = m_points && !m_points->empty() && m_indexMap &&
                          m_indexMap->size() >= static_cast<std::size_t>(m_width) * m_height;
    // Clears the whole map in the cases where not every pixel gets written: no usable points, or
    // the degenerate path below, which skips holes.
    if (!complete || !inRange) std::memset(cache.mutableData(), 0, cache.byteCount());
    if (!complete) return;
    const std::uint32_t* map = m_indexMap->data();
    const osg::Vec3f* points = m_points->asVector().data();
    const std::size_t count = m_points->size();
    const std::size_t packed = Image::packedRowBytes(format, static_cast<int>(m_width));
    for (unsigned row = 0; row < m_height; ++row) {
        // Rows are addressed by stride, which can be larger than the packed row, whereas the index
        // map has exactly m_width entries per row.
        std::uint8_t* line = cache.mutableData() + static_cast<std::size_t>(row) * cache.stride();
        const std::uint32_t* indexes = map + static_cast<std::size_t>(row) * m_width;
        if (!inRange) {
            // A degenerate range: the general rule, pixel by pixel.
            for (unsigned column = 0; column < m_width; ++column)
                if (indexes[column] != kNoPoint)
                    write(line, column,
                          scaledValue(rangeValue(points[indexes[column]], radial), m_depthMin,
                                      m_depthMax, top));
            continue;
        }
        // Every pixel is written; only the fill bytes at the row's end are cleared.
        std::memset(line + packed, 0, static_cast<std::size_t>(cache.stride()) - packed);
        // Chosen once per row, which keeps the test out of the pixel loop.
        if (radial)
            scaledRow<true>(indexes, m_width, points, count, m_depthMin, scale, top, line, write);
        else
            scaledRow<false>(indexes, m_width, points, count, m_depthMin, scale, top, line, write);
    }
}

// Format and top have to match: Mono8 goes with 255 and the 16-bit format with 65535, otherwise
// the casts below would cut off high bits.
void DepthDataSet::fillGray(Image& cache, bool radial, ImageFormat format, std::uint32_t top) {
    if (format == ImageFormat::Mono8)
        fillRangeMap(cache, radial, format, top,
                     [](std::uint8_t* line, unsigned column, std::uint32_t v) {
                         line[column] = static_cast<std::uint8_t>(v);
                     });
    else
        fillRangeMap(cache, radial, format, top,
                     [](std::uint8_t* line, unsigned column, std::uint32_t v) {
                         const auto value = static_cast<std::uint16_t>(v);
                         // Copied as bytes because line is a byte pointer; the value is stored in
                         // the machine's own byte order.
                         std::memcpy(line + 2 * column, &value, 2);
                     });
}

void DepthDataSet::fillColor(Image& cache, bool radial) {
    // The ramp has one colour per 64 values (and black for 0): a table of them, built once
    // from rampColor, instead of the ramp's arithmetic per pixel.
    static const std::array<std::array<std::uint8_t, 3>, 1025> ramp = [] {
        std::array<std::array<std::uint8_t, 3>, 1025> colours{};
        // Entry 0 stays black and step n lands in entry n + 1, hence 1025 entries. The added 1
        // keeps step 0 from being the value 0, which rampColor turns black; the low six bits do
        // not affect the colour otherwise.
        for (std::uint32_t step = 0; step < 1024; ++step)
            rampColor((step << 6) | 1u, colours[step + 1].data());
        return colours;
    }();
    fillRangeMap(cache, radial, ImageFormat::Rgb8, 65535u,
                 [](std::uint8_t* line, unsigned column, std::uint32_t v) {
                     // Must mirror the table's layout: 0 takes entry 0, 1 takes entry 1 (red),
                     // 20000 takes 312 + 1 = 313 and 65535 takes the last entry, 1024.
                     const std::uint32_t step = v == 0 ? 0u : (std::min(v, 65535u) >> 6) + 1;
                     std::memcpy(line + 3 * column, ramp[step].data(), 3);
                 });
}

// The flag selects mutex, cache and counter together; a mismatch among the three would leave a
// cache without its proper lock.
Image DepthDataSet::rangeMapGray(bool radial) {
    return CachedMap(radial ? m_grayRadialMutex : m_grayZMutex, radial ? m_grayRadial : m_grayZ,
                     radial ? m_counts.grayRadial : m_counts.grayZ,
                     [&](Image& cache) { fillGray(cache, radial, ImageFormat::Mono8, 255u); });
}

// Scaled from the points with its own top instead of being widened from the 8-bit map, so it keeps
// the finer steps.
Image DepthDataSet::rangeMapGray16(bool radial) {
    return CachedMap(radial ? m_gray16RadialMutex : m_gray16ZMutex,
                     radial ? m_gray16Radial : m_gray16Z,
                     radial ? m_counts.gray16Radial : m_counts.gray16Z,
                     [&](Image& cache) { fillGray(cache, radial, ImageFormat::Mono16, 65535u); });
}

Image DepthDataSet::rangeMapColor(bool radial) {
    return CachedMap(radial ? m_colorRadialMutex : m_colorZMutex, radial ? m_colorRadial : m_colorZ,
                     radial ? m_counts.colorRadial : m_counts.colorZ,
                     [&](Image& cache) { fillColor(cache, radial); });
}

osg::ref_ptr<osg::Vec4Array> DepthDataSet::intensityColors() {
    std::lock_guard<std::recursive_mutex> lock(m_intensityColorsMutex);
    // Without points the result is null and nothing is counted; the next request makes the same
    // test again.
    if (!m_intensityColors && m_points && !m_points->empty() && m_indexMap) {
        // One slot more than there are points: every pixel writes the next slot and only a
        // pixel with a point moves on, so the loop does not branch on the hole pattern.
        const std::size_t count = m_points->size();
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array(count + 1);
        osg::Vec4* out = &colors->front();
        const std::uint32_t* map = m_indexMap->data();
        const std::size_t pixels =
            std::min(m_indexMap->size(), static_cast<std::size_t>(m_width) * m_height);
        const std::uint8_t* intensityRows = m_intensity.isNull() ? nullptr : m_intensity.data();
        const auto stride =
            static_cast<std::size_t>(m_intensity.isNull() ? 0 : m_intensity.stride());
        const float none = kNoIntensityGray * kColorFactor;
        std::size_t next = 0;
        for (std::size_t row = 0, i = 0; row < m_height && i < pixels; ++row) {
            const std::uint8_t* line = intensityRows ? intensityRows + row * stride : nullptr;
            for (unsigned column = 0; column < m_width && i < pixels; ++column, ++i) {
                float g = none;
                if (line) {
                    std::uint16_t value;
                    std::memcpy(&value, line + 2 * column, 2);
                    // Keeps the high byte of the 16-bit value: 0x1234 becomes 0x12 = 18, a gray of
                    // about 0.07.
                    g = static_cast<float>(value >> 8) * kColorFactor;
                }
                out[next] = osg::Vec4(g, g, g, 1.0f);
                // For the map 0, kNoPoint, 1 the writes go to slots 0, 1, 1: the hole's gray is
                // overwritten by the next point's. The test against count keeps next from passing
                // the spare slot.
                next += map[i] != kNoPoint && next < count ? 1 : 0;
            }
        }
        // Drops the spare slot, so that colour k belongs to point k and both arrays have the same
        // length.
        colors->resize(count);
        m_intensityColors = colors;
        ++m_counts.intensityColors;
    }
    return m_intensityColors;
}

osg::ref_ptr<osg::Vec4Array> DepthDataSet::depthColors(bool radial) {
    std::lock_guard<std::recursive_mutex> lock(radial ? m_depthColorsRadialMutex
                                                      : m_depthColorsZMutex);
    // A reference, so the assignment below fills the member itself and not a local pointer.
    osg::ref_ptr<osg::Vec4Array>& cache = radial ? m_depthColorsRadial : m_depthColorsZ;
    if (!cache && m_points && !m_points->empty() && m_indexMap) {
        // The colour range map's ramp for each point, straight from the points: the same
        // bytes the map holds at the point's pixel.
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array(m_points->size());
        osg::Vec4* out = &colors->front();
        const osg::Vec3f* points = m_points->asVector().data();
        const std::size_t count = m_points->size();
        const float scale = 65535.0f / (m_depthMax - m_depthMin);
        const bool inRange = m_depthMax > m_depthMin && std::isfinite(scale);
        for (std::size_t k = 0; k < count; ++k) {
            const float d = rangeValue(points[k], radial);
            // Both ways give the same value; the general rule is needed only when the range has no
            // finite, positive scale.
            const std::uint32_t v = inRange ? scaledInRange(d, m_depthMin, scale, 65535.0)
                                            : scaledValue(d, m_depthMin, m_depthMax, 65535u);
            std::uint8_t rgb[3];
            rampColor(v, rgb);
            out[k] = osg::Vec4(rgb[0] * kColorFactor, rgb[1] * kColorFactor, rgb[2] * kColorFactor,
                               1.0f);
        }
        // Stored only when complete: if an allocation above throws, the cache stays empty and a
        // later request starts over.
        cache = colors;
        ++(radial ? m_counts.depthColorsRadial : m_counts.depthColorsZ);
    }
    return cache;
}

// Holds the radial distance of each point, in the order of the points array and not per pixel.
// Callers get it as const because all of them share the one vector.
boost::shared_ptr<const std::vector<float>> DepthDataSet::distances() {
    std::lock_guard<std::recursive_mutex> lock(m_distancesMutex);
    if (!m_distances && m_points && !m_points->empty()) {
        auto values = boost::make_shared<std::vector<float>>();
        values->reserve(m_points->size());
        for (const osg::Vec3f& p : *m_points)
            values->push_back(rangeValue(p, true));
        m_distances = values;
        ++m_counts.distances;
    }
    return m_distances;
}

// Answers NaN in all three coordinates for a pixel outside the frame, a hole or a data set without
// points, so callers can test z alone.
osg::Vec3f DepthDataSet::point(unsigned column, unsigned row) const {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (column >= m_width || row >= m_height || !m_indexMap || !m_points)
        return osg::Vec3f(nan, nan, nan);
    // Row by row: at a width of 640, column 5 of row 2 is entry 1285.
    const std::uint32_t index = (*m_indexMap)[static_cast<std::size_t>(row) * m_width + column];
    if (index == kNoPoint || index >= m_points->size()) return osg::Vec3f(nan, nan, nan);
    return (*m_points)[index];
}

float DepthDataSet::distance(unsigned column, unsigned row) const {
    const osg::Vec3f p = point(column, row);
    if (std::isnan(p.z())) return std::numeric_limits<float>::quiet_NaN();
    const double x = p.x(), y = p.y(), z = p.z();
    return static_cast<float>(std::sqrt((y * y + x * x) + z * z));
}

namespace {
std::uint16_t pixel16(const Image& image, unsigned column, unsigned row) {
    // 0xFFFF stands for no picture or a position outside it. A pixel that really holds 65535 looks
    // the same to the caller.
    if (image.isNull() || column >= static_cast<unsigned>(image.width()) ||
        row >= static_cast<unsigned>(image.height()))
        return 0xFFFF;
    std::uint16_t value = 0;
    // Steps by the image's stride, as its rows may be longer than width times two bytes.
    std::memcpy(&value, image.data() + static_cast<std::size_t>(row) * image.stride() + 2 * column,
                2);
    return value;
}
}  // namespace

std::uint16_t DepthDataSet::intensity(unsigned column, unsigned row) const {
    return pixel16(m_intensity, column, row);
}

std::uint16_t DepthDataSet::confidence(unsigned column, unsigned row) const {
    return pixel16(m_confidence, column, row);
}

// Searches the map from the start, so the cost grows with the frame size. Points keep the pixel
// order, so point k is never found before pixel k; an index that does not occur gives -1.
int DepthDataSet::pixelIndexOfPoint(std::uint32_t pointIndex) const {
    if (!m_indexMap) return -1;
    const auto& map = *m_indexMap;
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] == pointIndex) return static_cast<int>(i);
    return -1;
}

// Reverses row * width + column: at a width of 640, pixel 1285 gives column 5 and row 2. The row
// is not compared with the height; false is returned only for an empty frame, where the division
// would be by zero.
bool DepthDataSet::pixelPosition(unsigned pixelIndex, unsigned& column, unsigned& row) const {
    if (m_width == 0) {
        column = 0;
        row = 0;
        return false;
    }
    column = pixelIndex % m_width;
    row = (pixelIndex - column) / m_width;
    return true;
}

// Reads the counters one by one, since atomics cannot be copied as a struct. While other threads
// are computing, the numbers need not belong to one moment.
DepthDataSet::ComputeCounts DepthDataSet::computeCounts() const {
    ComputeCounts c;
    c.distances = m_counts.distances;
    c.intensityColors = m_counts.intensityColors;
    c.depthColorsZ = m_counts.depthColorsZ;
    c.depthColorsRadial = m_counts.depthColorsRadial;
    c.grayZ = m_counts.grayZ;
    c.gray16Z = m_counts.gray16Z;
    c.colorZ = m_counts.colorZ;
    c.grayRadial = m_counts.grayRadial;
    c.gray16Radial = m_counts.gray16Radial;
    c.colorRadial = m_counts.colorRadial;
    return c;
}
