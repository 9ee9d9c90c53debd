#pragma once
// The lens of the camera as the range conversion uses it: principal point and focal lengths in
// pixels, and the size of each half-image of a frame. The defaults are those of the camera
// model and stay in force for every value the camera does not give.

#include <cstdint>

namespace rg::host {

struct CameraIntrinsics {
    static constexpr float kDefaultCx = 320.0f;
    static constexpr float kDefaultCy = 240.0f;
    static constexpr float kDefaultFx = 610.0f;
    static constexpr float kDefaultFy = 610.0f;
    static constexpr uint32_t kDefaultWidth = 640;
    static constexpr uint32_t kDefaultHeight = 480;
    // A half-image larger than this is taken for a faulty read: a time-of-flight sensor is far
    // smaller, and the size decides how much memory the conversion and the consumer set aside.
    static constexpr uint64_t kMaxPixels = 4096ull * 4096ull;

    float cx = kDefaultCx;             // principal point, column
    float cy = kDefaultCy;             // principal point, row
    float fx = kDefaultFx;             // focal length, used with the column index
    float fy = kDefaultFy;             // focal length, used with the row index
    uint32_t width = kDefaultWidth;    // pixels per row
    uint32_t height = kDefaultHeight;  // rows per half-image

    // True when every lens value can take part in the conversion: all four finite, and each
    // focal length has a finite reciprocal (so it is neither zero nor subnormal).
    [[nodiscard]] bool LensUsable() const;
    // Puts the default in place of each lens value that is not usable; true when one was.
    [[nodiscard]] bool RestoreUnusableLens();
    // True for a size that can be converted: both dimensions non-zero and at most kMaxPixels
    // pixels, products taken in 64 bits.
    [[nodiscard]] bool SizeUsable() const;
};

}  // namespace rg::host
