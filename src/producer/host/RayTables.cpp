/*
 * Computes a pinhole lens's x factor per column and y factor per row, and repeats each x factor in
 * the interleaved triples for the vector path.
 */
#include "host/RayTables.h"

namespace rg::host {

void RayTables::Clear() {
    m_columnX.clear();
    m_rowY.clear();
    m_pointFactors.clear();
}

void RayTables::Build(const CameraIntrinsics& in) {
    Clear();
    try {
        m_columnX.resize(in.width);
        m_rowY.resize(in.height);
        m_pointFactors.resize(static_cast<size_t>(in.width) * 3);
    } catch (...) {
        // An earlier resize may have succeeded, so emptying all three keeps Width, Height and
        // Empty in agreement after a failure.
        Clear();
        throw;
    }
    const float rx = 1.0f / in.fx;
    const float ry = 1.0f / in.fy;
    for (uint32_t j = 0; j < in.width; ++j) {
        const float d = static_cast<float>(j) - in.cx;
        m_columnX[j] = d * rx;
        m_pointFactors[3 * size_t{j}] = m_columnX[j];
        m_pointFactors[3 * size_t{j} + 1] = 0.0f;
        m_pointFactors[3 * size_t{j} + 2] = 1.0f;
    }
    for (uint32_t i = 0; i < in.height; ++i) {
        const float d = static_cast<float>(i) - in.cy;
        m_rowY[i] = d * ry;
    }
}

}  // namespace rg::host
