#pragma once
// Writes an Image as a PNG file (8- or 16-bit gray, RGB 8) through libpng's simplified write
// interface. The file is built in memory and written by SafeFileWriter. A failure reports
// nothing itself: its reason goes to the caller.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "datalayer/DataPersistence.h"
#include "datalayer/Image.h"

class PngWriter {
public:
    // False with `error` set to the reason when nothing was written.
    [[nodiscard]] bool saveImage(Image image, const char* fileName, DataPersistence::Format format,
                                 QString& error);
    // Converts height rows of channels x width samples between 1- and 2-byte samples (16 to 8
    // keeps the high byte, 8 to 16 shifts left by 8). False for other depths or a destination
    // row too small for a row.
    [[nodiscard]] static bool convert(void* destination, int destinationBytesPerChannel,
                                      std::size_t destinationStride, const void* source,
                                      int sourceBytesPerChannel, std::size_t sourceStride,
                                      int channels, int width, int height);
    template <typename T>
    [[nodiscard]] static bool copy_linewise(T* destination, const T* source,
                                            std::size_t destinationStride, std::size_t sourceStride,
                                            std::size_t samplesPerRow, std::size_t rows);
};
