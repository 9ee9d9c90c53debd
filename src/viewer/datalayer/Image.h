#pragma once
// The viewer's one picture type: format, width, height, row stride and one pixel buffer shared
// by every copy. Copying never copies pixels. Nobody writes into a buffer once a copy has left
// its owner; a consumer that wants to change pixels copies them first.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "datalayer/ImageFormat.h"

class Image {
public:
    // The empty image: 0 x 0, stride 0, ImageFormat::Undefined, no buffer.
    Image() = default;
    // A zero-filled image (fill bytes at the row ends included). Negative sizes count as 0.
    Image(ImageFormat format, int width, int height);
    ~Image();
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;

    // Gives the image a buffer of stride x height bytes, uninitialised. Keeps the buffer when
    // format and size are unchanged, this image holds the only share of it, and it exists;
    // a buffer that copies still share is never handed out for writing again.
    void allocate(ImageFormat format, int width, int height);
    // allocate, then copies `source`, whose rows are packed, row by row at the stride. The
    // fill bytes at the row ends keep what they held.
    void assign(const void* source, ImageFormat format, int width, int height);
    // Drops this copy's share of the buffer and returns to the empty image.
    void reset();

    [[nodiscard]] static int bitsPerChannel(ImageFormat format);
    [[nodiscard]] static int channels(ImageFormat format);
    // Packed bytes per row and the stride (packed rounded up to a multiple of 4).
    [[nodiscard]] static std::size_t packedRowBytes(ImageFormat format, int width);
    [[nodiscard]] static std::size_t strideFor(ImageFormat format, int width);

    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] int stride() const { return m_stride; }
    [[nodiscard]] ImageFormat format() const { return m_format; }
    [[nodiscard]] const std::uint8_t* data() const { return m_data.get(); }
    // For the owner that fills a fresh buffer before the first copy leaves.
    [[nodiscard]] std::uint8_t* mutableData() { return m_data.get(); }
    [[nodiscard]] bool isNull() const { return !m_data; }
    [[nodiscard]] std::size_t byteCount() const {
        return static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_height);
    }

private:
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    ImageFormat m_format = ImageFormat::Undefined;
    boost::shared_ptr<std::uint8_t[]> m_data;
};
