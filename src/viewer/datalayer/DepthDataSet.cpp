#include "datalayer/DepthDataSet.h"

#include <cmath>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

namespace {

constexpr float kColorFactor = 1.0f / 255.0f;
constexpr float kNoIntensityGray = 200.0f;

}  // namespace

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
    if (!points) return;
    const std::size_t count = static_cast<std::size_t>(m_width) * m_height;
    osg::ref_ptr<osg::Vec3Array> array = new osg::Vec3Array();
    array->reserve(count);
    auto map = boost::make_shared<std::vector<std::uint32_t>>(count, 0u);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = points + 3 * i;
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
    const float sum = (p.x() * p.x() + p.y() * p.y()) + p.z() * p.z();
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

std::uint32_t DepthDataSet::scaledValue(float d, float minimum, float maximum, std::uint32_t top) {
    if (std::isnan(d)) return 0;
    // A range without width (or NaN ends) has no scale: every measured point is at the top.
    if (!(maximum > minimum)) return top;
    const float scale = static_cast<float>(top) / (maximum - minimum);
    if (!std::isfinite(scale)) return d > minimum ? top : 0;
    const float offset = d - minimum;
    if (!(offset > 0.0f)) return 0;  // at or below the minimum, -inf
    const double product = static_cast<double>(offset) * static_cast<double>(scale);
    if (!(product < static_cast<double>(top))) return top;  // beyond the maximum, +inf
    return static_cast<std::uint32_t>(product);
}

void DepthDataSet::rampColor(std::uint32_t v, std::uint8_t rgb[3]) {
    if (v > 65535u) v = 65535u;
    if (v == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const std::uint32_t segment = v >> 14;
    const std::uint32_t level = (v >> 6) & 0xFFu;
    std::uint32_t o = (level << 8) | 0xFFu;
    if (segment & 1u) o = 0xFF00u | (255u - level);
    if (segment >= 2) o <<= 8;
    rgb[0] = static_cast<std::uint8_t>(o & 0xFFu);
    rgb[1] = static_cast<std::uint8_t>((o >> 8) & 0xFFu);
    rgb[2] = static_cast<std::uint8_t>((o >> 16) & 0xFFu);
}

void DepthDataSet::fillGray(Image& cache, bool radial, ImageFormat format, std::uint32_t top) {
    cache.allocate(format, static_cast<int>(m_width), static_cast<int>(m_height));
    std::memset(cache.mutableData(), 0, cache.byteCount());
    if (!m_points || m_points->empty() || !m_indexMap) return;
    const auto& points = *m_points;
    std::size_t cursor = 0;
    for (unsigned row = 0; row < m_height; ++row) {
        std::uint8_t* line = cache.mutableData() + static_cast<std::size_t>(row) * cache.stride();
        for (unsigned column = 0; column < m_width; ++column) {
            if ((*m_indexMap)[static_cast<std::size_t>(row) * m_width + column] == kNoPoint)
                continue;
            const std::uint32_t v =
                scaledValue(rangeValue(points[cursor++], radial), m_depthMin, m_depthMax, top);
            if (format == ImageFormat::Mono8) {
                line[column] = static_cast<std::uint8_t>(v);
            } else {
                const auto value = static_cast<std::uint16_t>(v);
                std::memcpy(line + 2 * column, &value, 2);
            }
        }
    }
}

void DepthDataSet::fillColor(Image& cache, bool radial) {
    cache.allocate(ImageFormat::Rgb8, static_cast<int>(m_width), static_cast<int>(m_height));
    std::memset(cache.mutableData(), 0, cache.byteCount());
    if (!m_points || m_points->empty() || !m_indexMap) return;
    const auto& points = *m_points;
    std::size_t cursor = 0;
    for (unsigned row = 0; row < m_height; ++row) {
        std::uint8_t* line = cache.mutableData() + static_cast<std::size_t>(row) * cache.stride();
        for (unsigned column = 0; column < m_width; ++column) {
            if ((*m_indexMap)[static_cast<std::size_t>(row) * m_width + column] == kNoPoint)
                continue;
            const std::uint32_t v =
                scaledValue(rangeValue(points[cursor++], radial), m_depthMin, m_depthMax, 65535u);
            rampColor(v, line + 3 * column);
        }
    }
}

Image DepthDataSet::rangeMapGray(bool radial) {
    std::lock_guard<std::recursive_mutex> lock(radial ? m_grayRadialMutex : m_grayZMutex);
    Image& cache = radial ? m_grayRadial : m_grayZ;
    if (cache.isNull()) {
        fillGray(cache, radial, ImageFormat::Mono8, 255u);
        ++(radial ? m_counts.grayRadial : m_counts.grayZ);
    }
    return cache;
}

Image DepthDataSet::rangeMapGray16(bool radial) {
    std::lock_guard<std::recursive_mutex> lock(radial ? m_gray16RadialMutex : m_gray16ZMutex);
    Image& cache = radial ? m_gray16Radial : m_gray16Z;
    if (cache.isNull()) {
        fillGray(cache, radial, ImageFormat::Mono16, 65535u);
        ++(radial ? m_counts.gray16Radial : m_counts.gray16Z);
    }
    return cache;
}

Image DepthDataSet::rangeMapColor(bool radial) {
    std::lock_guard<std::recursive_mutex> lock(radial ? m_colorRadialMutex : m_colorZMutex);
    Image& cache = radial ? m_colorRadial : m_colorZ;
    if (cache.isNull()) {
        fillColor(cache, radial);
        ++(radial ? m_counts.colorRadial : m_counts.colorZ);
    }
    return cache;
}

osg::ref_ptr<osg::Vec4Array> DepthDataSet::intensityColors() {
    std::lock_guard<std::recursive_mutex> lock(m_intensityColorsMutex);
    if (!m_intensityColors && m_points && !m_points->empty() && m_indexMap) {
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array(m_points->size());
        float gray = kNoIntensityGray;
        std::size_t next = 0;
        for (unsigned row = 0; row < m_height; ++row) {
            for (unsigned column = 0; column < m_width; ++column) {
                if ((*m_indexMap)[static_cast<std::size_t>(row) * m_width + column] == kNoPoint)
                    continue;
                if (!m_intensity.isNull()) gray = static_cast<float>(intensity(column, row) >> 8);
                const float g = gray * kColorFactor;
                (*colors)[next++] = osg::Vec4(g, g, g, 1.0f);
            }
        }
        m_intensityColors = colors;
        ++m_counts.intensityColors;
    }
    return m_intensityColors;
}

osg::ref_ptr<osg::Vec4Array> DepthDataSet::depthColors(bool radial) {
    std::lock_guard<std::recursive_mutex> lock(radial ? m_depthColorsRadialMutex
                                                      : m_depthColorsZMutex);
    osg::ref_ptr<osg::Vec4Array>& cache = radial ? m_depthColorsRadial : m_depthColorsZ;
    if (!cache && m_points && !m_points->empty() && m_indexMap) {
        const Image map = rangeMapColor(radial);
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array(m_points->size());
        const float gray = kNoIntensityGray * kColorFactor;
        std::size_t next = 0;
        for (unsigned row = 0; row < m_height; ++row) {
            for (unsigned column = 0; column < m_width; ++column) {
                if ((*m_indexMap)[static_cast<std::size_t>(row) * m_width + column] == kNoPoint)
                    continue;
                if (map.isNull()) {
                    (*colors)[next++] = osg::Vec4(gray, gray, gray, 1.0f);
                    continue;
                }
                const std::uint8_t* px =
                    map.data() + static_cast<std::size_t>(row) * map.stride() + 3 * column;
                (*colors)[next++] = osg::Vec4(px[0] * kColorFactor, px[1] * kColorFactor,
                                              px[2] * kColorFactor, 1.0f);
            }
        }
        cache = colors;
        ++(radial ? m_counts.depthColorsRadial : m_counts.depthColorsZ);
    }
    return cache;
}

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

osg::Vec3f DepthDataSet::point(unsigned column, unsigned row) const {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (column >= m_width || row >= m_height || !m_indexMap || !m_points)
        return osg::Vec3f(nan, nan, nan);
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
    if (image.isNull() || column >= static_cast<unsigned>(image.width()) ||
        row >= static_cast<unsigned>(image.height()))
        return 0xFFFF;
    std::uint16_t value = 0;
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

int DepthDataSet::pixelIndexOfPoint(std::uint32_t pointIndex) const {
    if (!m_indexMap) return -1;
    const auto& map = *m_indexMap;
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] == pointIndex) return static_cast<int>(i);
    return -1;
}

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
