#pragma once
// The per-pixel ray factors of the pinhole back-projection: x = z * (j - cx) / fx and
// y = z * (i - cy) / fy. The factor of a pixel depends on its column alone for x and on its row
// alone for y, so one entry per column and one per row hold the whole table; each entry is
// computed in single precision as ((float)index - c) * (1.0f / f), subtraction first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/CameraIntrinsics.h"

namespace rg::host {

class RayTables {
public:
    // Builds the tables for the lens and size. The caller has checked both (LensUsable,
    // SizeUsable). May throw std::bad_alloc; the tables are then empty.
    void Build(const CameraIntrinsics& intrinsics);
    void Clear();

    [[nodiscard]] bool Empty() const { return m_columnX.empty(); }
    [[nodiscard]] uint32_t Width() const { return static_cast<uint32_t>(m_columnX.size()); }
    [[nodiscard]] uint32_t Height() const { return static_cast<uint32_t>(m_rowY.size()); }

    // x factor of each column, y factor of each row.
    [[nodiscard]] const float* ColumnX() const { return m_columnX.data(); }
    [[nodiscard]] const float* RowY() const { return m_rowY.data(); }
    // Per column the three factors of an x, y, z point as the vector path multiplies them:
    // x factor, 0 (the row's y factor takes this place), 1.
    [[nodiscard]] const float* PointFactors() const { return m_pointFactors.data(); }

private:
    std::vector<float> m_columnX;
    std::vector<float> m_rowY;
    std::vector<float> m_pointFactors;
};

}  // namespace rg::host
