#pragma once
// Writes an organized point cloud with colours as PCD (binary or text) or PLY (binary or text),
// byte for byte as the Point Cloud Library's writers of these formats write such a cloud (the
// files other tools already read), straight from the data set's arrays: one pass through a
// fixed buffer into SafeFileWriter, so every write is checked and the file is complete under
// its name or not there at all.
#include <cstddef>
#include <cstdint>
#include <string>

// An organized cloud as the data set keeps it: for each pixel in row order the index of its
// measured point or DepthDataSet::kNoPoint, and per measured point x, y, z and a colour r, g,
// b, a in 0..1. Pixels without a point are written as NaN coordinates in black.
struct CloudSource {
    unsigned width = 0;
    unsigned height = 0;
    const std::uint32_t* indexMap = nullptr;  // width x height entries
    const float* xyz = nullptr;               // 3 floats per measured point
    std::size_t pointCount = 0;
    const float* rgba = nullptr;  // 4 floats per measured point
    std::size_t colorCount = 0;
    float yzFactor = 1.0f;  // -1 negates y and z of every measured point
};

// format: DataPersistence::PcdBinary, PcdText, PlyBinary or PlyText. False with `error` set on
// any failure; the file named is then as it was before.
[[nodiscard]] bool writePointCloudFile(const CloudSource& cloud, int format,
                                       const std::string& fileName, std::string& error);
