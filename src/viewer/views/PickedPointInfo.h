#pragma once
// The values of one picked pixel, copied through signals and slots. The point and the
// distance are NaN when the pixel has no valid point; intensity and confidence are 0xFFFF
// when the data set has no such picture.
#include <cstdint>

struct PickedPointCoordinates {
    float x;
    float y;
    float z;
};

class PickedPointInfo {
public:
    PickedPointInfo(int column, int row, float x, float y, float z, std::uint16_t intensity,
                    std::uint16_t confidence, float distance, float meanDistance)
        : m_column(column),
          m_row(row),
          m_x(x),
          m_y(y),
          m_z(z),
          m_intensity(intensity),
          m_confidence(confidence),
          m_distance(distance),
          m_meanDistance(meanDistance) {}

    [[nodiscard]] int column() const { return m_column; }
    [[nodiscard]] int row() const { return m_row; }
    [[nodiscard]] PickedPointCoordinates point() const { return {m_x, m_y, m_z}; }
    [[nodiscard]] std::uint16_t intensity() const { return m_intensity; }
    [[nodiscard]] std::uint16_t confidence() const { return m_confidence; }
    [[nodiscard]] float distance() const { return m_distance; }
    [[nodiscard]] float meanDistance() const { return m_meanDistance; }

private:
    int m_column;
    int m_row;
    float m_x;
    float m_y;
    float m_z;
    std::uint16_t m_intensity;
    std::uint16_t m_confidence;
    float m_distance;
    float m_meanDistance;
};
