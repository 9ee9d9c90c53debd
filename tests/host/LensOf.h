#pragma once
// Camera intrinsics from their six values, in the order the camera's registers hold them.

#include "host/CameraIntrinsics.h"

#include <cstdint>

namespace hosttest {

inline rg::host::CameraIntrinsics LensOf(float cx, float cy, float fx, float fy, uint32_t w,
                                         uint32_t h) {
    rg::host::CameraIntrinsics in;
    in.cx = cx;
    in.cy = cy;
    in.fx = fx;
    in.fy = fy;
    in.width = w;
    in.height = h;
    return in;
}

}  // namespace hosttest
