/*
 * Checks lens values and image size, and swaps unusable lens values for their defaults one at a
 * time.
 */
#include "host/CameraIntrinsics.h"

#include <cmath>

namespace rg::host {

namespace {

bool FocalUsable(float f) {
    // 1e-39f is finite and non-zero, but its reciprocal 1e39 exceeds the float range, so it is
    // refused.
    return std::isfinite(f) && f != 0.0f && std::isfinite(1.0f / f);
}

}  // namespace

bool CameraIntrinsics::LensUsable() const {
    return std::isfinite(cx) && std::isfinite(cy) && FocalUsable(fx) && FocalUsable(fy);
}

bool CameraIntrinsics::RestoreUnusableLens() {
    bool restored = false;
    auto restore = [&restored](float& value, bool usable, float fallback) {
        if (!usable) {
            value = fallback;
            restored = true;
        }
    };
    restore(cx, std::isfinite(cx), kDefaultCx);
    restore(cy, std::isfinite(cy), kDefaultCy);
    restore(fx, FocalUsable(fx), kDefaultFx);
    restore(fy, FocalUsable(fy), kDefaultFy);
    return restored;
}

bool CameraIntrinsics::SizeUsable() const {
    // In 32 bits 65536 x 65536 would wrap to 0 and pass the limit; exactly 4096 x 4096 is
    // accepted.
    return width != 0 && height != 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxPixels;
}

}  // namespace rg::host
