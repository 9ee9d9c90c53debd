#include "datalayer/Image.h"

#include <cstring>
#include <limits>
#include <new>

Image::Image(ImageFormat format, int width, int height) {
    allocate(format, width, height);
    if (m_data) std::memset(m_data.get(), 0, byteCount());
}

Image::~Image() {
    reset();
}

void Image::reset() {
    m_data.reset();
    m_width = 0;
    m_height = 0;
    m_stride = 0;
    m_format = ImageFormat::Undefined;
}

int Image::bitsPerChannel(ImageFormat format) {
    return format == ImageFormat::Mono16 ? 16 : 8;
}

int Image::channels(ImageFormat format) {
    switch (format) {
        case ImageFormat::Rgb8:
            return 3;
        case ImageFormat::Rgba8:
            return 4;
        default:
            return 1;
    }
}

std::size_t Image::packedRowBytes(ImageFormat format, int width) {
    if (width <= 0) return 0;
    return static_cast<std::size_t>(bitsPerChannel(format) / 8) *
           static_cast<std::size_t>(channels(format)) * static_cast<std::size_t>(width);
}

std::size_t Image::strideFor(ImageFormat format, int width) {
    return (packedRowBytes(format, width) + 3) / 4 * 4;
}

void Image::allocate(ImageFormat format, int width, int height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    // Reusing the buffer is only sound while nobody else can see it: a copy handed out before
    // must keep the pixels it was given.
    if (format == m_format && width == m_width && height == m_height && m_data &&
        m_data.use_count() == 1)
        return;
    const std::size_t stride = strideFor(format, width);
    if (stride > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        (height > 0 && stride > std::numeric_limits<std::size_t>::max() / height))
        throw std::bad_alloc();
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    // Drop the old share first, and only record the new size once the buffer exists, so a
    // failed allocation leaves an empty image that the next request allocates again.
    reset();
    boost::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes]);
    m_data = std::move(buffer);
    m_format = format;
    m_width = width;
    m_height = height;
    m_stride = static_cast<int>(stride);
}

void Image::assign(const void* source, ImageFormat format, int width, int height) {
    allocate(format, width, height);
    if (!source || !m_data) return;
    const std::size_t packed = packedRowBytes(format, m_width);
    const auto* src = static_cast<const std::uint8_t*>(source);
    if (packed == static_cast<std::size_t>(m_stride)) {
        std::memcpy(m_data.get(), src, packed * static_cast<std::size_t>(m_height));
        return;
    }
    for (int row = 0; row < m_height; ++row)
        std::memcpy(m_data.get() + static_cast<std::size_t>(row) * m_stride,
                    src + static_cast<std::size_t>(row) * packed, packed);
}
