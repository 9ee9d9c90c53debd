#pragma once
// Pixel formats of the viewer's pictures. The numeric values are stored in images and tested
// by the writers.
enum class ImageFormat : int {
    Rgb8 = 0,       // bytes R, G, B
    Rgba8 = 1,      // bytes R, G, B, A
    Mono8 = 2,      // one byte
    Mono16 = 3,     // one unsigned 16-bit value in host byte order
    Undefined = 4,  // no pixels; the format of an empty image
};
