#pragma once
// Synthetic frames for the view tests.
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "datalayer/DepthDataSet.h"

namespace viewtest {

struct Pixel {
    float x, y, z;
    std::uint16_t intensity;
};

// A frame whose pixel (c, r) is what `at` says; NaN z makes a pixel without a point.
inline DepthDataSetPtr makeFrame(int width, int height,
                                 const std::function<Pixel(int c, int r)>& at,
                                 float depthMin = 0.0f, float depthMax = 13325.0f) {
    std::vector<float> points(static_cast<std::size_t>(width) * height * 3);
    std::vector<std::uint16_t> intensity(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const Pixel p = at(c, r);
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            points[3 * i] = p.x;
            points[3 * i + 1] = p.y;
            points[3 * i + 2] = p.z;
            intensity[i] = p.intensity;
        }
    return boost::make_shared<DepthDataSet>(width, height, intensity.data(), nullptr, points.data(),
                                            depthMin, depthMax);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace viewtest
