// Saving one 640 x 480 data set in each format the save dialog offers, through the writers the
// viewer saves with (DataPersistence::save: a temporary file beside the target, every write
// checked, flushed to disk, renamed), into a fresh temporary folder:
//   build/bin/viewer_save_bench [repetitions]
// Every repetition saves a new data set, so that the colours and range maps a format needs are
// derived inside the timed save, as for a data set no view has drawn yet.
// The peer, in the same run and alternating with ours: the format's own library writing the
// same content straight to a plain file (the Point Cloud Library's writer of the format for a
// point cloud built beforehand, libtiff's scanline writer or libpng's simplified writer for an
// image derived beforehand), then fsync, for the durability our save gives; the library's
// writer alone and a write()+fsync of the file's bytes are shown beside it. Figures: median and
// minimum in ms over the repetitions, ours over the peer's median, and whether our file is
// byte for byte the peer's.
#include <fcntl.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <QByteArray>
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../BenchClock.h"
#include "LibraryPointCloud.h"
#include "datalayer/DataPersistence.h"

namespace {

constexpr int kW = 640, kH = 480;

// A tilted, rippled surface 1 to 2 m away with a pattern of invalid pixels (about 1 in 13),
// values with fractions as a camera delivers them; `seed` moves the ripple.
DepthDataSetPtr makeDataSet(int seed) {
    std::vector<float> points(static_cast<std::size_t>(kW) * kH * 3);
    std::vector<std::uint16_t> intensity(static_cast<std::size_t>(kW) * kH);
    std::vector<std::uint16_t> confidence(intensity.size());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            const std::size_t k = static_cast<std::size_t>(r) * kW + c;
            const bool hole = (c * 7 + r * 3 + seed) % 13 == 0;
            const float z = 1500.0f + r * 1.37f + 40.0f * std::sin((c + seed) * 0.05f);
            points[3 * k] = (c - kW / 2 + 0.31f) * z / 560.0f;
            points[3 * k + 1] = (r - kH / 2 + 0.47f) * z / 560.0f;
            points[3 * k + 2] = hole ? nan : z;
            intensity[k] = static_cast<std::uint16_t>((c * 100 + r * 37 + seed * 11) & 0xFFFF);
            confidence[k] = static_cast<std::uint16_t>((c * 13 + r * 29) & 0xFFFF);
        }
    return boost::make_shared<DepthDataSet>(kW, kH, intensity.data(), confidence.data(),
                                            points.data(), 0.0f, 13325.0f);
}

struct Case {
    DataPersistence::Content content;
    DataPersistence::Format format;
};

// Each content with every format the dialog offers for it; the intensity point cloud stands
// for both point clouds (the colour one differs only in how its colours are derived, shown
// once in its default format).
const Case kCases[] = {
    {DataPersistence::PointCloudIntensity, DataPersistence::PcdBinary},
    {DataPersistence::PointCloudIntensity, DataPersistence::PcdText},
    {DataPersistence::PointCloudIntensity, DataPersistence::PlyBinary},
    {DataPersistence::PointCloudIntensity, DataPersistence::PlyText},
    {DataPersistence::PointCloudColor, DataPersistence::PlyBinary},
    {DataPersistence::RangeMapGray, DataPersistence::TiffGray16},
    {DataPersistence::RangeMapGray, DataPersistence::TiffGray8},
    {DataPersistence::RangeMapGray, DataPersistence::PngGray16},
    {DataPersistence::RangeMapGray, DataPersistence::PngGray8},
    {DataPersistence::RangeMapColor, DataPersistence::PngRgb8},
    {DataPersistence::RangeMapColor, DataPersistence::TiffRgb8},
    {DataPersistence::ImageIntensity, DataPersistence::TiffGray16},
    {DataPersistence::ImageConfidence, DataPersistence::PngGray16},
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The floor: the same number of bytes through plain write() calls of 1 MiB, fsync, close.
bool plainWrite(const std::string& path, const std::vector<char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1 << 20);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

// libtiff writing `image` as the viewer's TIFFs are written: big-endian, one row per strip,
// Deflate; samples widened or narrowed by the same rule.
bool tiffWrite(const std::string& path, const Image& image, DataPersistence::Format format) {
    const int samples = format == DataPersistence::TiffRgb8 ? 3 : 1;
    const int fileBytes = format == DataPersistence::TiffGray16 ? 2 : 1;
    const int sourceBytes = Image::bitsPerChannel(image.format()) / 8;
    TIFF* tiff = TIFFOpen(path.c_str(), "wb");
    if (!tiff) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fileBytes * 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    const std::size_t rowSamples = static_cast<std::size_t>(image.width()) * samples;
    std::vector<std::uint8_t> row(rowSamples * fileBytes);
    bool ok = true;
    for (int y = 0; ok && y < image.height(); ++y) {
        const std::uint8_t* source = image.data() + static_cast<std::size_t>(y) * image.stride();
        if (sourceBytes == fileBytes) {
            std::memcpy(row.data(), source, row.size());
        } else if (sourceBytes == 2) {
            for (std::size_t i = 0; i < rowSamples; ++i)
                row[i] = source[2 * i + 1];
        } else {
            for (std::size_t i = 0; i < rowSamples; ++i) {
                const auto v = static_cast<std::uint16_t>(source[i] << 8);
                std::memcpy(row.data() + 2 * i, &v, 2);
            }
        }
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// libpng's simplified writer with the viewer's record; 16-bit samples from an 8-bit image are
// widened into a buffer first, 16-bit samples to an 8-bit file narrowed.
bool pngWrite(const std::string& path, const Image& image, DataPersistence::Format format) {
    png_image record;
    std::memset(&record, 0, sizeof record);
    record.version = PNG_IMAGE_VERSION;
    record.width = static_cast<png_uint_32>(image.width());
    record.height = static_cast<png_uint_32>(image.height());
    int fileBytes = 1, channels = 1;
    if (format == DataPersistence::PngGray8) {
        record.format = PNG_FORMAT_GRAY;
    } else if (format == DataPersistence::PngGray16) {
        record.format = PNG_FORMAT_LINEAR_Y;
        fileBytes = 2;
    } else {
        record.format = PNG_FORMAT_RGB;
        record.flags = PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB;
        channels = 3;
    }
    const int sourceBytes = Image::bitsPerChannel(image.format()) / 8;
    const void* pixels = image.data();
    png_int_32 stride = image.stride() / sourceBytes;
    std::vector<std::uint8_t> buffer;
    if (sourceBytes != fileBytes) {
        const std::size_t samples = static_cast<std::size_t>(image.width()) * channels;
        buffer.resize(samples * image.height() * fileBytes);
        for (int y = 0; y < image.height(); ++y) {
            const std::uint8_t* in = image.data() + static_cast<std::size_t>(y) * image.stride();
            std::uint8_t* out = buffer.data() + y * samples * fileBytes;
            for (std::size_t i = 0; i < samples; ++i) {
                if (sourceBytes == 2) {
                    out[i] = in[2 * i + 1];
                } else {
                    const auto v = static_cast<std::uint16_t>(in[i] << 8);
                    std::memcpy(out + 2 * i, &v, 2);
                }
            }
        }
        pixels = buffer.data();
        stride = static_cast<png_int_32>(samples);
    }
    const bool ok =
        png_image_write_to_file(&record, path.c_str(), 0, pixels, stride, nullptr) != 0 &&
        record.warning_or_error == 0;
    png_image_free(&record);
    return ok;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Row {
    std::string name;
    std::uintmax_t bytes = 0;
    bool identical = true;
    std::vector<double> ours, peer, library, write;
};

// Times `f` in ms.
double timed(const std::function<void()>& f) {
    const double start = rgbench::Now();
    f();
    return (rgbench::Now() - start) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/viewer_save_bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }

    bool ok = true;
    std::vector<Row> rows;
    std::vector<double> defaults;
    std::uintmax_t defaultBytes = 0;
    for (const Case& c : kCases) {
        Row row;
        row.name = (DataPersistence::contentName(c.content) + QStringLiteral(" ") +
                    DataPersistence::label(c.format))
                       .toStdString();
        const std::string target =
            folder + "/out" + DataPersistence::extension(c.format).toStdString();
        const std::string peer =
            folder + "/peer" + DataPersistence::extension(c.format).toStdString();
        const std::string plain = folder + "/plain.bin";
        FileSaveInfo info;
        info.contents = c.content;
        info.fileNames[c.content] = QString::fromStdString(target);
        info.fileTypes[c.content] = c.format;
        const bool image = c.format <= DataPersistence::PngRgb8;
        const bool tiff = c.format == DataPersistence::TiffGray16 ||
                          c.format == DataPersistence::TiffGray8 ||
                          c.format == DataPersistence::TiffRgb8;
        std::vector<char> bytes;
        for (int i = 0; i < repetitions; ++i) {
            const DepthDataSetPtr dataSet = makeDataSet(i);
            // The peer's input, prepared outside its timing from its own data set.
            const DepthDataSetPtr peerSet = makeDataSet(i);
            pcl::PointCloud<pcl::PointXYZRGB> cloud;
            Image picture;
            if (image)
                picture = DataPersistence::imageForContent(peerSet, c.content, info);
            else
                cloud = rgtest::libraryCloud(peerSet, c.content, true);
            auto runOurs = [&] {
                row.ours.push_back(timed([&] { ok = DataPersistence::save(dataSet, info) && ok; }));
            };
            auto runPeer = [&] {
                double library = 0;
                row.peer.push_back(timed([&] {
                    library = timed([&] {
                        ok = (image ? (tiff ? tiffWrite(peer, picture, c.format)
                                            : pngWrite(peer, picture, c.format))
                                    : rgtest::libraryWrite(peer, cloud, c.format) == 0) &&
                             ok;
                    });
                    ok = syncFile(peer) && ok;
                }));
                row.library.push_back(library);
            };
            if (i % 2 == 0) {
                runOurs();
                runPeer();
            } else {
                runPeer();
                runOurs();
            }
            if (bytes.empty()) {
                row.bytes = std::filesystem::file_size(target);
                bytes.assign(row.bytes, '\x5A');
            }
            row.identical = row.identical && slurp(target) == slurp(peer);
            row.write.push_back(timed([&] { ok = plainWrite(plain, bytes) && ok; }));
        }
        rows.push_back(std::move(row));
    }

    // The dialog's default selection (without the feature file, which needs a camera): the
    // intensity point cloud as binary PLY, the gray range map and the intensity image as 16-bit
    // TIFF, in one save.
    FileSaveInfo info;
    for (const auto content : {DataPersistence::PointCloudIntensity, DataPersistence::RangeMapGray,
                               DataPersistence::ImageIntensity}) {
        info.contents |= content;
        const auto format = content == DataPersistence::PointCloudIntensity
                                ? DataPersistence::PlyBinary
                                : DataPersistence::TiffGray16;
        info.fileTypes[content] = format;
        info.fileNames[content] =
            QString::fromStdString(folder + "/default" + std::to_string(content) +
                                   DataPersistence::extension(format).toStdString());
    }
    for (int i = 0; i < repetitions; ++i) {
        const DepthDataSetPtr dataSet = makeDataSet(i);
        defaults.push_back(timed([&] { ok = DataPersistence::save(dataSet, info) && ok; }));
    }
    for (auto it = info.fileNames.cbegin(); it != info.fileNames.cend(); ++it)
        defaultBytes += std::filesystem::file_size(it.value().toStdString());

    std::printf("Save of one %d x %d data set, %d repetitions, folder %s\n", kW, kH, repetitions,
                folder.c_str());
    std::printf("%-46s %10s %9s %9s %9s %7s %9s %9s %5s\n", "content and format", "bytes",
                "median ms", "min ms", "peer ms", "ratio", "lib ms", "write ms", "same");
    for (const Row& row : rows) {
        const double ours = median(row.ours), peer = median(row.peer);
        std::printf("%-46s %10ju %9.1f %9.1f %9.1f %6.2fx %9.1f %9.1f %5s\n", row.name.c_str(),
                    row.bytes, ours, minimum(row.ours), peer, ours / peer, median(row.library),
                    median(row.write), row.identical ? "yes" : "NO");
    }
    std::printf("%-46s %10ju %9.1f %9.1f\n", "default selection (PLY binary + 2 TIFF 16)",
                defaultBytes, median(defaults), minimum(defaults));
    std::printf(
        "peer ms: the format's library writing the same content to a plain file, then fsync; "
        "ratio: ours / peer; lib ms: the library's writer alone; write ms: write()+fsync of "
        "the file's bytes; same: our file is byte for byte the peer's\n");

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    bool identical = true;
    for (const Row& row : rows)
        identical = identical && row.identical;
    if (!ok || !identical) {
        std::fprintf(stderr, "viewer_save_bench: %s\n",
                     ok ? "a file differs from its library's" : "a save failed");
        return 1;
    }
    return 0;
}
