// Saving one 640 x 480 data set in each format the save dialog offers, through the writers the
// viewer saves with (DataPersistence::save: a temporary file beside the target, every write
// checked, flushed to disk, renamed), into a fresh temporary folder:
//   build/bin/viewer_save_bench [repetitions]
// Every repetition saves a new data set, so that the colours and range maps a format needs are
// derived inside the timed save, as for a data set no view has drawn yet. Beside each format,
// in the same run and alternating with it: open, write() of the file's byte count, fsync and
// close of a plain file (the peer: what the bytes alone cost on this disk), and a memcpy of
// the same bytes; for the image formats, which compress, also zlib's compress2 at its default
// level of the picture's own bytes (what the compression alone costs) and the time to derive
// the picture from a new data set. Figures: median and
// minimum in ms over the repetitions, and ours over the write() peer's median.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../BenchClock.h"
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

// The peer: the same number of bytes through plain write() calls of 1 MiB, fsync, close.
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

struct Row {
    std::string name;
    std::uintmax_t bytes = 0;
    std::vector<double> ours, write, copy, derive, deflate;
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
        const std::string peer = folder + "/peer.bin";
        FileSaveInfo info;
        info.contents = c.content;
        info.fileNames[c.content] = QString::fromStdString(target);
        info.fileTypes[c.content] = c.format;
        std::vector<char> bytes;
        std::vector<char> copy;
        for (int i = 0; i < repetitions; ++i) {
            const DepthDataSetPtr dataSet = makeDataSet(i);
            row.ours.push_back(timed([&] { ok = DataPersistence::save(dataSet, info) && ok; }));
            if (bytes.empty()) {
                row.bytes = std::filesystem::file_size(target);
                bytes.assign(row.bytes, '\x5A');
                copy.resize(row.bytes);
            }
            row.write.push_back(timed([&] { ok = plainWrite(peer, bytes) && ok; }));
            row.copy.push_back(
                timed([&] { std::memcpy(copy.data(), bytes.data(), bytes.size()); }));
            if (c.format > DataPersistence::PngRgb8) continue;
            const DepthDataSetPtr fresh = makeDataSet(i);
            Image image;
            row.derive.push_back(
                timed([&] { image = DataPersistence::imageForContent(fresh, c.content, info); }));
            std::vector<Bytef> packed(compressBound(image.byteCount()));
            row.deflate.push_back(timed([&] {
                uLongf size = packed.size();
                ok = compress2(packed.data(), &size, image.data(), image.byteCount(),
                               Z_DEFAULT_COMPRESSION) == Z_OK &&
                     ok;
            }));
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
    std::printf("%-46s %10s %9s %9s %11s %7s %9s %9s %10s\n", "content and format", "bytes",
                "median ms", "min ms", "write() ms", "ratio", "memcpy ms", "derive ms",
                "deflate ms");
    for (const Row& row : rows) {
        const double ours = median(row.ours), peer = median(row.write);
        std::printf("%-46s %10ju %9.1f %9.1f %11.1f %6.1fx %9.2f", row.name.c_str(), row.bytes,
                    ours, minimum(row.ours), peer, ours / peer, median(row.copy));
        if (row.deflate.empty())
            std::printf("\n");
        else
            std::printf(" %9.1f %10.1f\n", median(row.derive), median(row.deflate));
    }
    std::printf("%-46s %10ju %9.1f %9.1f\n", "default selection (PLY binary + 2 TIFF 16)",
                defaultBytes, median(defaults), minimum(defaults));
    std::printf(
        "write() ms: open, write() of the file's byte count, fsync, close of a plain "
        "file; ratio: ours / write(); derive ms: the picture from a new data set; deflate ms: "
        "compress2 of its bytes\n");

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!ok) {
        std::fprintf(stderr, "viewer_save_bench: a save failed\n");
        return 1;
    }
    return 0;
}
