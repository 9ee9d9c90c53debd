#pragma once
// Writes an organized point cloud with colours as PCD or PLY through the Point Cloud
// Library. The library's headers stay inside PointCloudFile.cpp (they compile slowly).
// Its text writers do not check their stream and its binary PCD writer throws, so every file
// reaches the disk through SafeFileWriter: complete under its name or not there at all.
#include <cstdint>
#include <string>
#include <vector>

struct CloudPoint {
    float x, y, z;
    std::uint8_t r, g, b;
};

// format: DataPersistence::PcdBinary, PcdText, PlyBinary or PlyText. False with `error` set on
// any failure, including exceptions of the library.
[[nodiscard]] bool writePointCloudFile(const std::vector<CloudPoint>& points, unsigned width,
                                       unsigned height, int format, const std::string& fileName,
                                       std::string& error);
