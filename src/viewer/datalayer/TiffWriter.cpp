/*
 * Turns an Image into a compressed TIFF in two stages: libtiff encodes it row by row into a
 * MemoryFile through the mem callbacks, and the finished bytes then go to disk in one call.
 * saveImage() checks format, layout and depth before libtiff is involved, since the row loop
 * relies on them for its buffer sizes. libtiff reports its reasons through process-wide handlers,
 * which keep the latest text under a mutex until takeLastError() fetches it for the error message.
 */
#include "datalayer/TiffWriter.h"

#include <tiffio.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "datalayer/SafeFileWriter.h"

namespace {

// Guards both texts below. Their accessors hand out plain references, so the lock has to be held
// while a text is read or assigned, not just while the reference is fetched.
std::mutex g_messageMutex;
QString& lastError() {
    static QString text = QStringLiteral("n/a");
    return text;
}
QString& lastWarning() {
    static QString text = QStringLiteral("n/a");
    return text;
}

void store(QString& holder, const char* module, const char* format, va_list args) {
    // vsnprintf cuts a message at 1023 characters plus the terminator. Formatting happens before
    // the lock is taken, which keeps the locked part to one assignment.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    const QString text = QStringLiteral("%1: %2").arg(QString::fromUtf8(module ? module : ""),
                                                      QString::fromUtf8(buffer));
    std::lock_guard<std::mutex> lock(g_messageMutex);
    holder = text;
}

void onTiffError(const char* module, const char* format, va_list args) {
    store(lastError(), module, format, args);
}
void onTiffWarning(const char* module, const char* format, va_list args) {
    store(lastWarning(), module, format, args);
}

// The file as libtiff writes it, in memory: libtiff seeks back to patch offsets.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end of bytes after a seek; memRead then returns 0 and memWrite fills the
    // gap.
    toff_t position = 0;
};

tmsize_t memRead(thandle_t h, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(h);
    if (size < 0 || file->position >= file->bytes.size()) return 0;
    // A read across the end is shortened: with 100 bytes held and the position at 90, a request
    // for 20 returns 10.
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(size), file->bytes.size() - file->position);
    std::memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memWrite(thandle_t h, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(h);
    if (size < 0) return -1;
    try {
        const std::size_t end = file->position + static_cast<std::size_t>(size);
        // Grows only when the write passes the end, so patching an earlier offset overwrites in
        // place and keeps what follows. resize() sets a gap left by a seek to zero.
        if (end > file->bytes.size()) file->bytes.resize(end);
        std::memcpy(file->bytes.data() + file->position, data, static_cast<std::size_t>(size));
        file->position = end;
    } catch (const std::bad_alloc&) {
        // The exception must not travel through libtiff's C code; -1 reports the failed write to
        // it instead.
        return -1;
    }
    return size;
}

toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(h);
    // SEEK_SET keeps base at 0. The sum is signed because toff_t is unsigned: a backward offset
    // arrives as a huge value and becomes negative again in the cast.
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(file->position);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(file->bytes.size());
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0) return static_cast<toff_t>(-1);
    file->position = static_cast<toff_t>(target);
    return file->position;
}

// Nothing to release: the MemoryFile is a local of saveImage() and must outlive TIFFClose(), since
// its bytes are written to disk afterwards.
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}
// 0 means that mapping is not available, so libtiff uses the read callback.
int memMap(thandle_t, void**, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

}  // namespace

TiffWriter::TiffWriter() {
    TIFFSetErrorHandler(&onTiffError);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandler(&onTiffWarning);
    TIFFSetWarningHandlerExt(nullptr);
}

// Reading also resets the text, so that a later failure without a message of its own does not show
// an old reason.
QString TiffWriter::takeLastError() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    QString text = lastError();
    lastError() = QStringLiteral("n/a");
    return text;
}

bool TiffWriter::saveImage(Image image, const char* fileName, DataPersistence::Format format,
                           QString& error) {
    const auto text = [](const char* message) {
        return QCoreApplication::translate("TiffWriter", message);
    };
    // A libtiff failure names libtiff's own last message as the reason.
    const auto tiffFailure = [&](const char* message) {
        error = text(message) + QStringLiteral(" ") + takeLastError();
        return false;
    };
    error.clear();
    int samples = 0;
    int photometric = 0;
    switch (format) {
        case DataPersistence::TiffGray16:
        case DataPersistence::TiffGray8:
            samples = 1;
            photometric = PHOTOMETRIC_MINISBLACK;
            break;
        case DataPersistence::TiffRgb8:
            samples = 3;
            photometric = PHOTOMETRIC_RGB;
            break;
        default:
            error = text("Saving the image in the desired format is not (yet) supported.");
            return false;
    }
    // Bytes per sample in the file, set by the format alone; sourceBytes is the image's own depth.
    // The two may differ, and the row loop converts between them.
    const int fileBytes = format == DataPersistence::TiffGray16 ? 2 : 1;
    const int sourceBytes = Image::bitsPerChannel(image.format()) / 8;
    // The rows are read with the format's channel count: an image of another layout would be
    // read past its rows' ends.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        Image::channels(image.format()) != samples || image.format() == ImageFormat::Undefined) {
        error = text("Image data does not match the file format.");
        return false;
    }
    if (sourceBytes != 1 && sourceBytes != 2) {
        error = text("Unsupported bit depth of image to save");
        return false;
    }

    // Samples, not bytes: a row 640 pixels wide has 1920 samples in RGB, and 640 in 16-bit gray,
    // where the buffer takes 1280 bytes.
    const std::size_t rowSamples = static_cast<std::size_t>(image.width()) * samples;
    std::vector<std::uint8_t> row(rowSamples * fileBytes, 0);
    MemoryFile memory;
    TIFF* tiff = TIFFClientOpen(fileName ? fileName : "", "wb", &memory, memRead, memWrite, memSeek,
                                memClose, memSize, memMap, memUnmap);
    if (!tiff) return tiffFailure("Failed to open tiff file for writing!");
    // The && chain stops at the first tag that is refused. With one row per strip, each scanline
    // is compressed as a strip of its own.
    const bool header =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width())) == 1 &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height())) == 1 &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fileBytes * 8) == 1 &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1) == 1 &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE) == 1;
    if (!header) {
        TIFFClose(tiff);
        return tiffFailure("Failed to initialize Tiff header!");
    }
    const std::uint8_t* source = image.data();
    // Advances by the stride, not by the row's length, so padding at the end of a row is skipped.
    for (int y = 0; y < image.height(); ++y, source += image.stride()) {
        // libtiff byte-swaps 16-bit samples in the buffer it is handed: always a copy, so the
        // image stays as it is.
        if (sourceBytes == 1 && fileBytes == 1) {
            std::memcpy(row.data(), source, rowSamples);
        } else if (sourceBytes == 2 && fileBytes == 2) {
            std::memcpy(row.data(), source, rowSamples * 2);
        } else if (sourceBytes == 2) {
            for (std::size_t i = 0; i < rowSamples; ++i) {
                std::uint16_t v;
                std::memcpy(&v, source + 2 * i, 2);
                // Keeps the high byte: 0x12FF becomes 0x12, cut off rather than rounded. The
                // memcpy above avoids a 16-bit read from an address that may not be aligned.
                row[i] = static_cast<std::uint8_t>(v >> 8);
            }
        } else {
            for (std::size_t i = 0; i < rowSamples; ++i) {
                // Moves the sample to the high byte: 0xAB becomes 0xAB00, and full white 255
                // becomes 65280, not 65535.
                const auto v = static_cast<std::uint16_t>(source[i] << 8);
                std::memcpy(row.data() + 2 * i, &v, 2);
            }
        }
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1) {
            TIFFClose(tiff);
            return tiffFailure("Failed to write scanline!");
        }
    }
    // The directory is only written by the flush; a failure there loses the whole file.
    if (TIFFFlush(tiff) != 1) {
        TIFFClose(tiff);
        return tiffFailure("Failed to write tiff file.");
    }
    TIFFClose(tiff);
    std::string written;
    // A null file name becomes an empty one, which open() refuses with "No file name".
    if (!SafeFileWriter::writeFile(fileName ? fileName : "", memory.bytes.data(),
                                   memory.bytes.size(), written)) {
        error = QString::fromStdString(written);
        return false;
    }
    return true;
}
