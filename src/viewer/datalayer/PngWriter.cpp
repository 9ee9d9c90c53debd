/*
 * An Image becomes a PNG in three steps: choose libpng's pixel format, bring the rows into the
 * layout that format needs, then compress in memory and hand the bytes to SafeFileWriter.
 * saveImage drives this and calls convert only when the image's own buffer cannot be given to
 * libpng directly. convert passes equal sample sizes on to copy_linewise and changes the depth
 * itself otherwise. These two trace most of their refusals and return false, while saveImage puts
 * its reason into `error`.
 */
#include "datalayer/PngWriter.h"

#include <png.h>

#include <QCoreApplication>
#include <cstring>
#include <memory>
#include <vector>

#include "datalayer/CriticalTrace.h"
#include "datalayer/SafeFileWriter.h"
#include "logging/LogSources.h"

namespace {

void pngCritical(const char* text) {
    criticalTrace(QCoreApplication::translate("PngWriter", text), logSourceFileIO);
}

}  // namespace

// Strides are in bytes, samplesPerRow in samples of T. Only the destination stride is checked
// here; the caller answers for the source stride and for both buffers holding `rows` rows. Bytes
// between the end of a row and the next stride are left as they were.
template <typename T>
bool PngWriter::copy_linewise(T* destination, const T* source, std::size_t destinationStride,
                              std::size_t sourceStride, std::size_t samplesPerRow,
                              std::size_t rows) {
    if (destinationStride < samplesPerRow * sizeof(T)) {
        pngCritical("Source buffer doesn't fit into destination buffer.");
        return false;
    }
    // Byte pointers, because the strides are bytes: stepping a uint16_t pointer by them would go
    // twice as far.
    auto* out = reinterpret_cast<std::uint8_t*>(destination);
    const auto* in = reinterpret_cast<const std::uint8_t*>(source);
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(out + row * destinationStride, in + row * sourceStride,
                    samplesPerRow * sizeof(T));
    return true;
}

// The template's body is visible only in this source file, so other files can link just the two
// sample types instantiated here. A further type needs its own line.
template bool PngWriter::copy_linewise<std::uint8_t>(std::uint8_t*, const std::uint8_t*,
                                                     std::size_t, std::size_t, std::size_t,
                                                     std::size_t);
template bool PngWriter::copy_linewise<std::uint16_t>(std::uint16_t*, const std::uint16_t*,
                                                      std::size_t, std::size_t, std::size_t,
                                                      std::size_t);

// Source and destination must not overlap, since the rows are copied with memcpy. The strides are
// in bytes, whatever the sample size.
bool PngWriter::convert(void* destination, int destinationBytesPerChannel,
                        std::size_t destinationStride, const void* source,
                        int sourceBytesPerChannel, std::size_t sourceStride, int channels,
                        int width, int height) {
    if (destinationBytesPerChannel != 1 && destinationBytesPerChannel != 2) {
        pngCritical("Unexpected bit depth of buffer to copy to");
        return false;
    }
    if (sourceBytesPerChannel != 1 && sourceBytesPerChannel != 2) {
        pngCritical("Unexpected bit depth of pixels to copy");
        return false;
    }
    // Negative sizes must go before the casts to size_t, which would turn them into huge counts. A
    // width or height of 0 passes and copies nothing.
    if (channels <= 0 || width < 0 || height < 0) return false;
    const std::size_t samples = static_cast<std::size_t>(channels) * width;
    const auto rows = static_cast<std::size_t>(height);
    if (sourceBytesPerChannel == destinationBytesPerChannel) {
        if (sourceBytesPerChannel == 1)
            return copy_linewise(static_cast<std::uint8_t*>(destination),
                                 static_cast<const std::uint8_t*>(source), destinationStride,
                                 sourceStride, samples, rows);
        return copy_linewise(static_cast<std::uint16_t*>(destination),
                             static_cast<const std::uint16_t*>(source), destinationStride,
                             sourceStride, samples, rows);
    }
    // copy_linewise has its own check, but this path does not go through it. 640 gray samples
    // going to 16 bits need a stride of at least 1280.
    if (destinationStride < samples * destinationBytesPerChannel) {
        pngCritical("Source buffer doesn't fit into destination buffer.");
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(source);
    for (std::size_t row = 0; row < rows; ++row) {
        std::uint8_t* o = out + row * destinationStride;
        const std::uint8_t* i = in + row * sourceStride;
        for (std::size_t s = 0; s < samples; ++s) {
            if (sourceBytesPerChannel == 2) {
                // memcpy instead of a uint16_t pointer, so that rows may start at any address.
                std::uint16_t v;
                std::memcpy(&v, i + 2 * s, 2);
                // Truncates, does not round: 0x12FF becomes 0x12.
                o[s] = static_cast<std::uint8_t>(v >> 8);
            } else {
                // The low byte stays 0, so 0xFF becomes 0xFF00 and not 0xFFFF. Converting back to
                // 8 bits gives the old value again.
                const auto v = static_cast<std::uint16_t>(i[s] << 8);
                std::memcpy(o + 2 * s, &v, 2);
            }
        }
    }
    return true;
}

// Taking the image by value copies no pixels, but it holds a share of the buffer until the file is
// written.
bool PngWriter::saveImage(Image image, const char* fileName, DataPersistence::Format format,
                          QString& error) {
    const auto text = [](const char* message) {
        return QCoreApplication::translate("PngWriter", message);
    };
    error.clear();
    png_image record;
    // libpng expects a zeroed record with only the version set; its internal pointer in particular
    // must start as null.
    std::memset(&record, 0, sizeof record);
    record.version = PNG_IMAGE_VERSION;
    int componentSize = 1;
    int channels = 1;
    switch (format) {
        case DataPersistence::PngGray8:
            record.format = PNG_FORMAT_GRAY;
            break;
        case DataPersistence::PngGray16:
            // This is libpng's gray format with 16-bit samples, taken in host byte order and
            // treated as linear light.
            record.format = PNG_FORMAT_LINEAR_Y;
            componentSize = 2;
            break;
        case DataPersistence::PngRgb8:
            record.format = PNG_FORMAT_RGB;
            // Tells libpng that the colours are not sRGB, so it does not mark the file as sRGB.
            record.flags = PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB;
            channels = 3;
            break;
        default:
            error = text("Saving the image in the desired format is not (yet) supported.");
            return false;
    }
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        image.format() == ImageFormat::Undefined) {
        error = text("Invalid image data.");
        return false;
    }
    // Rgba8 has 4 channels and is therefore refused for every format above.
    if (Image::channels(image.format()) != channels) {
        error = text("Conversion from color to mono or mono to color is not supported.");
        return false;
    }
    record.width = static_cast<png_uint_32>(image.width());
    record.height = static_cast<png_uint_32>(image.height());
    // Gray rows are packed, RGB rows are rounded up to a multiple of 4 as Image does it. At width
    // 101, gray takes 101 bytes and RGB 304 (303 rounded up).
    std::size_t stride = static_cast<std::size_t>(image.width()) * componentSize;
    if (channels == 3)
        stride = (static_cast<std::size_t>(image.width()) * 3 * componentSize + 3) / 4 * 4;

    const int sourceBytes = Image::bitsPerChannel(image.format()) / 8;
    const void* pixels = image.data();
    png_int_32 rowStride = 0;
    std::vector<std::uint8_t> buffer;
    // The image's pixels go to libpng uncopied when depth and stride already fit. RGB 8 always
    // does; Mono8 does only when its width is a multiple of 4, since a width of 101 has an image
    // stride of 104. Mono16 always takes the other branch.
    if (sourceBytes == 1 && componentSize == 1 &&
        static_cast<std::size_t>(image.stride()) == stride) {
        rowStride = static_cast<png_int_32>(image.stride() / sourceBytes);
    } else {
        buffer.assign(stride * image.height(), 0);
        if (!convert(buffer.data(), componentSize, stride, image.data(), sourceBytes,
                     static_cast<std::size_t>(image.stride()), channels, image.width(),
                     image.height())) {
            error = text("The image's rows do not fit the file's rows.");
            return false;
        }
        pixels = buffer.data();
        // libpng counts the row stride in samples, not bytes: 640 pixels of 16-bit gray have a
        // stride of 1280 bytes and a rowStride of 640.
        rowStride = static_cast<png_int_32>(stride / componentSize);
    }

    // One pass into a buffer of the largest size the image can take: asking the library for
    // the size first compresses the whole image once more. The buffer stays uninitialised, so
    // only the pages the compressed file fills are ever touched.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(record);
    const std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size]);
    // `size` goes in as the buffer's capacity and comes back as the length of the PNG. The 0 keeps
    // 16-bit samples from being reduced to 8 bits. A mere warning from libpng also counts as
    // failure.
    const bool ok =
        png_image_write_to_memory(&record, file.get(), &size, 0, pixels, rowStride, nullptr) != 0 &&
        record.warning_or_error == 0;
    if (!ok) {
        error = text("Failed to write image.") + QStringLiteral(" ") +
                QString::fromUtf8(record.message);
        png_image_free(&record);
        return false;
    }
    png_image_free(&record);
    std::string written;
    // The first step that touches the disk, so the failures above leave a file of that name alone.
    // Only the `size` bytes libpng filled are written.
    if (!SafeFileWriter::writeFile(fileName ? fileName : "", file.get(), size, written)) {
        error = QString::fromStdString(written);
        return false;
    }
    return true;
}
