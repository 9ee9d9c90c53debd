#pragma once
// Reads a TIFF file the viewer wrote back into its sample values, for tests that check saved
// images.
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace viewertest {

// Every sample of every pixel in row order (16-bit samples as such, else bytes); bits, samples
// per pixel, width and height as the file says. Empty when the file cannot be opened or read.
inline std::vector<unsigned> readTiff(const std::string& path, int& bits, int& samples, int& w,
                                      int& h) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::vector<unsigned> values;
    if (!tiff) return values;
    uint32_t width = 0, height = 0;
    uint16_t bps = 0, spp = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    bits = bps;
    samples = spp;
    w = static_cast<int>(width);
    h = static_cast<int>(height);
    std::vector<std::uint8_t> line(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) break;
        for (uint32_t i = 0; i < width * spp; ++i) {
            if (bps == 16) {
                std::uint16_t v;
                std::memcpy(&v, line.data() + 2 * i, 2);
                values.push_back(v);
            } else {
                values.push_back(line[i]);
            }
        }
    }
    TIFFClose(tiff);
    return values;
}

}  // namespace viewertest
