#pragma once
// One frame as the viewer keeps it: size, depth range, intensity and confidence pictures, the
// valid points in pixel order and a map from pixels to points. Everything else (range maps,
// point colours, distances) is derived on first request, once per data set, under a lock of
// its own, and shared by every later request. Any number of threads may use one data set.
//
// A pixel is valid when its z is not NaN. Range values below the depth minimum, NaN or -inf
// show as 0 (black); above the maximum or +inf at the top of the scale; a depth range whose
// maximum is not above its minimum maps every valid pixel to the top of the scale.
#include <osg/Array>
#include <osg/Vec3f>
#include <osg/ref_ptr>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "datalayer/Image.h"

class DepthDataSet {
public:
    static constexpr std::uint32_t kNoPoint = 0xFFFFFFFFu;

    // intensity and confidence: width x height packed 16-bit values; points: width x height
    // x, y, z floats. Each may be null; the data set copies what it keeps.
    DepthDataSet(int width, int height, const std::uint16_t* intensity,
                 const std::uint16_t* confidence, const float* points, float depthMin,
                 float depthMax);
    DepthDataSet(const DepthDataSet&) = delete;
    DepthDataSet& operator=(const DepthDataSet&) = delete;

    [[nodiscard]] unsigned width() const { return m_width; }
    [[nodiscard]] unsigned height() const { return m_height; }
    [[nodiscard]] float depthMin() const { return m_depthMin; }
    [[nodiscard]] float depthMax() const { return m_depthMax; }
    [[nodiscard]] osg::ref_ptr<osg::Vec3Array> points() const { return m_points; }
    [[nodiscard]] boost::shared_ptr<const std::vector<std::uint32_t>> indexMap() const {
        return m_indexMap;
    }
    [[nodiscard]] Image intensityImage() const { return m_intensity; }
    [[nodiscard]] Image confidenceImage() const { return m_confidence; }

    [[nodiscard]] Image rangeMapGray(bool radial);
    [[nodiscard]] Image rangeMapGray16(bool radial);
    [[nodiscard]] Image rangeMapColor(bool radial);
    [[nodiscard]] osg::ref_ptr<osg::Vec4Array> intensityColors();
    [[nodiscard]] osg::ref_ptr<osg::Vec4Array> depthColors(bool radial);
    [[nodiscard]] boost::shared_ptr<const std::vector<float>> distances();

    [[nodiscard]] osg::Vec3f point(unsigned column, unsigned row) const;
    [[nodiscard]] float distance(unsigned column, unsigned row) const;
    [[nodiscard]] std::uint16_t intensity(unsigned column, unsigned row) const;
    [[nodiscard]] std::uint16_t confidence(unsigned column, unsigned row) const;
    [[nodiscard]] int pixelIndexOfPoint(std::uint32_t pointIndex) const;
    [[nodiscard]] bool pixelPosition(unsigned pixelIndex, unsigned& column, unsigned& row) const;

    // How many times each product was computed (for tests: each at most once).
    struct ComputeCounts {
        int distances = 0, intensityColors = 0, depthColorsZ = 0, depthColorsRadial = 0;
        int grayZ = 0, gray16Z = 0, colorZ = 0, grayRadial = 0, gray16Radial = 0, colorRadial = 0;
    };
    [[nodiscard]] ComputeCounts computeCounts() const;

    // The scaled value of a range value d for a scale top (255 or 65535): 0 for d at or below
    // the minimum and for NaN, `top` at or above the maximum.
    [[nodiscard]] static std::uint32_t scaledValue(float d, float minimum, float maximum,
                                                   std::uint32_t top);
    // The colour ramp of a scaled 16-bit value: red (near) to blue (far); 0 is black.
    static void rampColor(std::uint32_t v, std::uint8_t rgb[3]);
    // z, or sqrt(x^2 + y^2 + z^2) with the radial flag.
    [[nodiscard]] static float rangeValue(const osg::Vec3f& p, bool radial);

private:
    // Allocates a black map of the image's size and hands `write` the row and column of each
    // pixel with its range scaled to 0..top (0 for a pixel without a point).
    template <class Write>
    void fillRangeMap(Image& cache, bool radial, ImageFormat format, std::uint32_t top,
                      Write write);
    void fillGray(Image& cache, bool radial, ImageFormat format, std::uint32_t top);
    void fillColor(Image& cache, bool radial);

    const unsigned m_width;
    const unsigned m_height;
    const float m_depthMin;
    const float m_depthMax;
    Image m_confidence;
    Image m_intensity;
    osg::ref_ptr<osg::Vec3Array> m_points;
    boost::shared_ptr<std::vector<float>> m_distances;
    osg::ref_ptr<osg::Vec4Array> m_intensityColors;
    osg::ref_ptr<osg::Vec4Array> m_depthColorsZ;
    osg::ref_ptr<osg::Vec4Array> m_depthColorsRadial;
    Image m_grayZ;
    Image m_gray16Z;
    Image m_grayRadial;
    Image m_gray16Radial;
    Image m_colorZ;
    Image m_colorRadial;
    // One per cache; no request takes a second lock.
    std::recursive_mutex m_distancesMutex, m_intensityColorsMutex, m_depthColorsZMutex,
        m_depthColorsRadialMutex, m_grayZMutex, m_gray16ZMutex, m_colorZMutex, m_grayRadialMutex,
        m_gray16RadialMutex, m_colorRadialMutex;
    boost::shared_ptr<std::vector<std::uint32_t>> m_indexMap;
    struct AtomicCounts {
        std::atomic<int> distances{0}, intensityColors{0}, depthColorsZ{0}, depthColorsRadial{0},
            grayZ{0}, gray16Z{0}, colorZ{0}, grayRadial{0}, gray16Radial{0}, colorRadial{0};
    };
    AtomicCounts m_counts;
};

using DepthDataSetPtr = boost::shared_ptr<DepthDataSet>;
