// Saving data sets: every image and point-cloud format written and read back with the library
// that reads it, and a file-size limit hit inside the data or at its very end: the save
// reports failure, no partial file appears and an older file of that name stays as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_types.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "QtTestSupport.h"
#include "LibraryPointCloud.h"
#include "TiffFile.h"
#include "datalayer/DataPersistence.h"

namespace {

// A NaN in z marks a pixel as unmeasured, whatever its x and y hold. NaN compares unequal even to
// itself, so the tests look for it with std::isnan or compare the bytes of whole files.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kWidth = 5;  // odd: rows of every format carry fill bytes
constexpr int kHeight = 3;

// Builds 15 pixels whose values follow from their index i, so a test can work out what to expect
// from i alone. Pixels 1, 5, 9 and 13 are unmeasured, which leaves 11 measured ones; from i = 10
// on (z = 1050) the measured depths lie above the upper limit of 1000 given to the data set.
DepthDataSetPtr makeDataSet() {
    std::vector<float> points;
    std::vector<std::uint16_t> intensity;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const bool valid = i % 4 != 1;
        points.insert(points.end(),
                      {static_cast<float>(i), -2.0f * i, valid ? 100.0f * i + 50.0f : kNaN});
        // High and low byte differ, so a swapped or wrongly cut sample shows: pixel 3 holds 0x3034
        // and must become 0x30 in an 8-bit file. The largest value, 0xE034 at i = 14, still fits
        // in 16 bits.
        intensity.push_back(static_cast<std::uint16_t>(0x1000 * i + 0x34));
    }
    return DepthDataSetPtr(
        new DepthDataSet(kWidth, kHeight, intensity.data(), nullptr, points.data(), 0.0f, 1000.0f));
}

// Creates the output folder on demand; mkpath also succeeds when the folder exists, so each test
// can call this without relying on another having run first.
std::string folder() {
    const QString path = viewertest::testFolder() + QStringLiteral("/out");
    QDir().mkpath(path);
    return path.toStdString();
}

// Returns the raw bytes, with no newline translation. A file that cannot be opened gives an empty
// string just as an empty file does, so callers first assert that the save succeeded or compare
// with known content.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sample at (x, y, channel) of an image, widened to the file's depth as the writers do.
unsigned expectedSample(const Image& image, int x, int y, int c, int fileBits) {
    // Rows are found by the stride, not by width times channels, because an image row may end in
    // fill bytes that belong to no pixel.
    const std::uint8_t* row = image.data() + y * image.stride();
    const int channels = Image::channels(image.format());
    unsigned v;
    if (Image::bitsPerChannel(image.format()) == 16) {
        std::uint16_t s;
        std::memcpy(&s, row + 2 * (x * channels + c), 2);
        // Narrowing keeps the high byte without rounding (0x3034 gives 0x30). Widening, in the
        // branch below, leaves the low byte zero: 0xAB gives 0xAB00, not 0xABAB.
        v = fileBits == 16 ? s : s >> 8;
    } else {
        v = row[x * channels + c];
        if (fileBits == 16) v <<= 8;
    }
    return v;
}

// Reads a PNG through libpng's simplified API into one value per sample, row by row without
// padding. Failure gives an empty vector, which the callers catch by asserting the size before
// they index; the output arguments are set only once the header has been read.
std::vector<unsigned> readPng(const std::string& path, int& bits, int& samples, int& w, int& h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned> values;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return values;
    // The flags must be read before image.format is overwritten below: after the header is read
    // they describe the file, and the simplified API marks 16-bit files as linear.
    const bool color = image.format & PNG_FORMAT_FLAG_COLOR;
    const bool linear = image.format & PNG_FORMAT_FLAG_LINEAR;
    samples = color ? 3 : 1;
    bits = linear ? 16 : 8;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    // Gray is requested at the file's own depth, so that the library does not rescale the samples
    // the test wants to compare. The buffer size on the next line is computed from this format, so
    // the order matters.
    image.format = color ? PNG_FORMAT_RGB : (linear ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY);
    std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return values;
    // Counts samples, not bytes: a 5 x 3 gray image at 16 bits fills 30 bytes and gives 15 values.
    // The row stride of 0 passed above asks for tightly packed rows, so no fill bytes come in
    // between.
    for (std::size_t i = 0; i < buffer.size() / (bits / 8); ++i) {
        if (bits == 16) {
            std::uint16_t v;
            std::memcpy(&v, buffer.data() + 2 * i, 2);
            values.push_back(v);
        } else {
            values.push_back(buffer[i]);
        }
    }
    return values;
}

// One image save and what its file must hold. The name also serves as the file name, so it has to
// be unique in the table; fileBits and samples describe the file, whose depth may differ from that
// of the image in memory.
struct ImageCase {
    const char* name;
    DataPersistence::Content content;
    DataPersistence::Format format;
    int fileBits;
    int samples;
};
// The read-back, tag and full-disk tests all walk this table, so a new row is covered by each of
// them; the tag test passes over the PNG rows.
const ImageCase kImageCases[] = {
    {"intensity.tiff16", DataPersistence::ImageIntensity, DataPersistence::TiffGray16, 16, 1},
    {"intensity.tiff8", DataPersistence::ImageIntensity, DataPersistence::TiffGray8, 8, 1},
    {"gray.tiff16", DataPersistence::RangeMapGray, DataPersistence::TiffGray16, 16, 1},
    {"color.tiff", DataPersistence::RangeMapColor, DataPersistence::TiffRgb8, 8, 3},
    {"gray.png8", DataPersistence::RangeMapGray, DataPersistence::PngGray8, 8, 1},
    {"intensity.png8", DataPersistence::ImageIntensity, DataPersistence::PngGray8, 8, 1},
    {"intensity.png16", DataPersistence::ImageIntensity, DataPersistence::PngGray16, 16, 1},
    {"gray.png16", DataPersistence::RangeMapGray, DataPersistence::PngGray16, 16, 1},
    {"color.png", DataPersistence::RangeMapColor, DataPersistence::PngRgb8, 8, 3},
};

TEST(DataPersistenceTest, ImagesReadBackAsWritten) {
    const auto set = makeDataSet();
    FileSaveInfo info;
    for (const ImageCase& c : kImageCases) {
        // The info object is shared by all cases, but each case sets the entry for its own content
        // before asking for the image, so a format left by an earlier case has no effect.
        info.fileTypes[c.content] = c.format;
        const Image image = DataPersistence::imageForContent(set, c.content, info);
        ASSERT_FALSE(image.isNull()) << c.name;
        // Kept for the comparison after saving: a writer that swapped bytes or changed samples in
        // the caller's buffer, say for the big-endian TIFF, would be caught there.
        const std::vector<std::uint8_t> before(image.data(), image.data() + image.byteCount());
        const std::string path = folder() + "/" + c.name;
        ASSERT_TRUE(DataPersistence::saveImage(image, path.c_str(), c.format)) << c.name;
        const std::string first = slurp(path);
        // The second save meets an existing file of the same name. It must replace that file and
        // give identical bytes, so nothing that varies from run to run, such as a time stamp, may
        // get into it.
        ASSERT_TRUE(DataPersistence::saveImage(image, path.c_str(), c.format)) << c.name;
        EXPECT_EQ(slurp(path), first) << c.name;
        EXPECT_EQ(std::memcmp(before.data(), image.data(), before.size()), 0) << c.name;

        int bits = 0, samples = 0, w = 0, h = 0;
        const bool tiff = c.format == DataPersistence::TiffGray16 ||
                          c.format == DataPersistence::TiffGray8 ||
                          c.format == DataPersistence::TiffRgb8;
        const auto values = tiff ? viewertest::readTiff(path, bits, samples, w, h)
                                 : readPng(path, bits, samples, w, h);
        // Has to be an assertion, as the loop below indexes by the expected size: 15 values for
        // gray and 45 for color.
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kWidth * kHeight * c.samples)) << c.name;
        EXPECT_EQ(bits, c.fileBits) << c.name;
        EXPECT_EQ(samples, c.samples) << c.name;
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
        // Samples are interleaved: with three per pixel, x = 2, y = 1, s = 1 is value (1 * 5 + 2)
        // * 3 + 1 = 22.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int s = 0; s < c.samples; ++s)
                    ASSERT_EQ(values[(y * kWidth + x) * c.samples + s],
                              expectedSample(image, x, y, s, c.fileBits))
                        << c.name << " " << x << "," << y;
    }
}

// A range map in gray values holds the depth at the precision of its file: read back, every
// pixel of a scene spanning 1600 to 3000 mm gives its depth within one step of the file's
// scale (1400 mm / 65535 in a 16-bit file, / 255 in an 8-bit one).
TEST(DataPersistenceTest, GrayRangeMapsKeepTheFilesPrecision) {
    constexpr int kW = 64, kH = 8;
    constexpr float kMin = 1600.0f, kMax = 3000.0f;
    std::vector<float> points;
    for (int i = 0; i < kW * kH; ++i) {
        // The offset of 0.37 keeps every depth strictly inside the range, from about 1601.0 to
        // 2998.3 mm, so no pixel sits on a limit. Neighbors are about 2.7 mm apart: less than one
        // 8-bit step, but far more than one 16-bit step.
        const float z = kMin + (kMax - kMin) * (static_cast<float>(i) + 0.37f) / (kW * kH);
        points.insert(points.end(), {0.0f, 0.0f, z});
    }
    const DepthDataSetPtr set(
        new DepthDataSet(kW, kH, nullptr, nullptr, points.data(), kMin, kMax));
    const struct {
        const char* name;
        DataPersistence::Format format;
        unsigned top;
    } cases[] = {
        {"range.tiff16", DataPersistence::TiffGray16, 65535},
        {"range.png16", DataPersistence::PngGray16, 65535},
        {"range.tiff8", DataPersistence::TiffGray8, 255},
        {"range.png8", DataPersistence::PngGray8, 255},
    };
    for (const auto& c : cases) {
        const std::string path = folder() + "/" + c.name;
        // Goes through save() with a single content, not through saveImage(), so the choice of the
        // gray image's depth from the file type is tested as well.
        FileSaveInfo info;
        info.contents = DataPersistence::RangeMapGray;
        info.fileNames[DataPersistence::RangeMapGray] = QString::fromStdString(path);
        info.fileTypes[DataPersistence::RangeMapGray] = c.format;
        ASSERT_TRUE(DataPersistence::save(set, info)) << c.name;
        int bits = 0, samples = 0, w = 0, h = 0;
        const bool tiff =
            c.format == DataPersistence::TiffGray16 || c.format == DataPersistence::TiffGray8;
        const auto values = tiff ? viewertest::readTiff(path, bits, samples, w, h)
                                 : readPng(path, bits, samples, w, h);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kW * kH)) << c.name;
        EXPECT_EQ(bits, c.top == 65535 ? 16 : 8) << c.name;
        // The millimeters one gray value stands for: 1400 / 65535 is about 0.021, 1400 / 255 about
        // 5.49. Gray 0 is kMin and the top value kMax, so gray 128 in an 8-bit file reads as about
        // 2302.7 mm.
        const double step = (kMax - kMin) / static_cast<double>(c.top);
        double worst = 0.0;
        for (int i = 0; i < kW * kH; ++i)
            worst = std::max(worst, std::abs(kMin + values[i] * step - points[3 * i + 2]));
        // A whole step is allowed, so cutting off passes as well as rounding. A 16-bit file filled
        // from 8-bit grays would miss by millimeters and fail.
        EXPECT_LE(worst, step) << c.name;
    }
}

// Every tag a saved TIFF carries, as readers of these files expect them: big-endian, one row
// per strip, Deflate under its code 32946.
TEST(DataPersistenceTest, TiffTagsAreTheFileFormatsOwn) {
    const auto set = makeDataSet();
    FileSaveInfo info;
    for (const ImageCase& c : kImageCases) {
        if (c.format != DataPersistence::TiffGray16 && c.format != DataPersistence::TiffGray8 &&
            c.format != DataPersistence::TiffRgb8)
            continue;
        const Image image = DataPersistence::imageForContent(set, c.content, info);
        const std::string path = folder() + "/tags-" + c.name;
        ASSERT_TRUE(DataPersistence::saveImage(image, path.c_str(), c.format)) << c.name;
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tiff, nullptr) << c.name;
        EXPECT_TRUE(TIFFIsBigEndian(tiff)) << c.name;
        // TIFFGetField takes untyped variable arguments and writes through the pointers, so these
        // widths must match the tags: 32 bits for the sizes and rows per strip, 16 bits for the
        // others. A wrong type would compile and corrupt memory or leave half a value.
        uint32_t width = 0, length = 0, rowsPerStrip = 0;
        uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, orientation = 0,
                 compression = 0;
        // Unlike TIFFGetFieldDefaulted, this call supplies no default for a tag that is not set,
        // so the returned 1 is part of the check.
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression), 1);
        // Closed before the values are compared. Between opening and closing there are only EXPECT
        // checks, which do not leave the test, so the handle is released even when one fails.
        TIFFClose(tiff);
        EXPECT_EQ(width, static_cast<uint32_t>(kWidth)) << c.name;
        EXPECT_EQ(length, static_cast<uint32_t>(kHeight)) << c.name;
        EXPECT_EQ(bits, c.fileBits) << c.name;
        EXPECT_EQ(samples, c.samples) << c.name;
        EXPECT_EQ(planar, 1) << c.name;
        // Photometric 2 is RGB and 1 is gray with 0 as black. The planar value 1 above means
        // interleaved samples, and orientation 1 below puts the first row at the top.
        EXPECT_EQ(photometric, c.samples == 3 ? 2 : 1) << c.name;
        EXPECT_EQ(orientation, 1) << c.name;
        EXPECT_EQ(rowsPerStrip, 1u) << c.name;
        EXPECT_EQ(compression, 32946) << c.name;
    }
}

TEST(DataPersistenceTest, ChannelMismatchIsRefused) {
    const auto set = makeDataSet();
    FileSaveInfo info;
    const Image color = DataPersistence::imageForContent(set, DataPersistence::RangeMapColor, info);
    const Image gray = DataPersistence::imageForContent(set, DataPersistence::RangeMapGray, info);
    // Its pixels are never filled in, because the refusal depends on the four channels alone.
    Image rgba(ImageFormat::Rgba8, 3, 3);
    struct Case {
        const Image* image;
        DataPersistence::Format format;
    } cases[] = {{&color, DataPersistence::PngGray8},
                 {&rgba, DataPersistence::PngRgb8},
                 {&gray, DataPersistence::TiffRgb8},
                 {&color, DataPersistence::TiffGray16},
                 {&rgba, DataPersistence::TiffRgb8}};
    for (const Case& c : cases) {
        // All cases share one name, without an extension: the format argument alone decides. A
        // refused save must not leave even an empty file, and one left behind would also fail the
        // cases after it.
        const std::string path = folder() + "/mismatch";
        EXPECT_FALSE(DataPersistence::saveImage(*c.image, path.c_str(), c.format));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
}

// One point-cloud save. With invert set, y and z change sign and x stays, as the read-back test
// spells out.
struct CloudCase {
    const char* name;
    DataPersistence::Format format;
    DataPersistence::Content content;
    bool invert;
};
const CloudCase kCloudCases[] = {
    {"binary.pcd", DataPersistence::PcdBinary, DataPersistence::PointCloudColor, true},
    {"text.pcd", DataPersistence::PcdText, DataPersistence::PointCloudIntensity, false},
    {"binary.ply", DataPersistence::PlyBinary, DataPersistence::PointCloudColor, false},
    {"text.ply", DataPersistence::PlyText, DataPersistence::PointCloudIntensity, true},
};

TEST(DataPersistenceTest, PointCloudsReadBackAsWritten) {
    const auto set = makeDataSet();
    for (const CloudCase& c : kCloudCases) {
        const std::string path = folder() + "/" + c.name;
        ASSERT_TRUE(DataPersistence::savePointCloud(set, path.c_str(), c.content, c.format, false,
                                                    c.invert))
            << c.name;
        pcl::PointCloud<pcl::PointXYZRGB> cloud;
        const bool pcd =
            c.format == DataPersistence::PcdBinary || c.format == DataPersistence::PcdText;
        ASSERT_EQ(pcd ? pcl::io::loadPCDFile(path, cloud) : pcl::io::loadPLYFile(path, cloud), 0)
            << c.name;
        ASSERT_EQ(cloud.size(), static_cast<std::size_t>(kWidth * kHeight)) << c.name;
        // The color list has entries for measured points only, while the cloud read back has one
        // point per pixel. Hence the separate index k, which stands still at unmeasured pixels:
        // pixel 6 takes color 4.
        const auto colors = c.content == DataPersistence::PointCloudColor ? set->depthColors(false)
                                                                          : set->intensityColors();
        std::size_t k = 0;
        const float factor = c.invert ? -1.0f : 1.0f;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const pcl::PointXYZRGB& p = cloud[i];
            // The same rule as in makeDataSet, and the two must change together. The data set has
            // numbers in x and y here, yet the file must give NaN for x as well as z.
            if (i % 4 == 1) {
                EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.z)) << c.name << " " << i;
                continue;
            }
            EXPECT_FLOAT_EQ(p.x, static_cast<float>(i)) << c.name;
            EXPECT_FLOAT_EQ(p.y, -2.0f * i * factor) << c.name;
            EXPECT_FLOAT_EQ(p.z, (100.0f * i + 50.0f) * factor) << c.name;
            // The conversion cuts off and does not round: 0.5 * 255 = 127.5 becomes 127.
            EXPECT_EQ(p.r, static_cast<std::uint8_t>((*colors)[k].r() * 255.0f)) << c.name;
            EXPECT_EQ(p.b, static_cast<std::uint8_t>((*colors)[k].b() * 255.0f)) << c.name;
            ++k;
        }
    }
}

// Values a camera or a broken frame can hold, each at a measured pixel (z not NaN) unless
// z is NaN: an unmeasured pixel whose x and y are numbers.
DepthDataSetPtr edgeDataSet(int width, int height, bool anyValid) {
    const float inf = std::numeric_limits<float>::infinity();
    // Fifteen rows, so the 5 x 3 and 15 x 1 shapes use each once and 4 x 2 uses the first eight.
    // They include a subnormal (1e-45), negative zeros, infinities, NaN in single coordinates and
    // numbers whose text form depends on digits and exponent style.
    const float values[][3] = {{0.125f, 0.0f, 0.0f},
                               {kNaN, kNaN, kNaN},
                               {1e-20f, -1e-20f, 1e-45f},
                               {123456789.0f, -0.0f, 1e30f},
                               {inf, 1.0f, 2.0f},
                               {1.0f, -inf, 3.0f},
                               {2.0f, 3.0f, inf},
                               {-inf, 4.0f, -inf},
                               {3.0f, kNaN, 5.0f},
                               {kNaN, 6.0f, 7.0f},
                               {666.66669f, 1000.0f / 3, -2.5e-7f},
                               {-0.0f, 9.999999e-5f, 1.5f},
                               {4.0f, 5.0f, kNaN},
                               {0.1f, 0.2f, 0.3f},
                               {-1234.5678f, 8765.4321f, 1e-8f}};
    std::vector<float> points;
    std::vector<std::uint16_t> intensity;
    for (int i = 0; i < width * height; ++i) {
        const float* v = values[i % (sizeof values / sizeof values[0])];
        points.insert(points.end(), {v[0], v[1], anyValid ? v[2] : kNaN});
        // The cast wraps modulo 65536: pixel 14 gives 69569 and is stored as 4033.
        intensity.push_back(static_cast<std::uint16_t>(0x1357 * i + 0xFF));
    }
    return DepthDataSetPtr(
        new DepthDataSet(width, height, intensity.data(), nullptr, points.data(), 0.0f, 1000.0f));
}

// Every format holds the bytes the Point Cloud Library writes for the same cloud, over edge
// values and shapes (a single row has no grid and its binary PLY keeps every point).
TEST(DataPersistenceTest, PointCloudFilesAreTheLibrarysBytes) {
    struct Shape {
        const char* name;
        int width, height;
        bool anyValid;
    } shapes[] = {{"edge", 5, 3, true}, {"row", 15, 1, true}, {"empty", 4, 2, false}};
    for (const Shape& shape : shapes) {
        const auto set = edgeDataSet(shape.width, shape.height, shape.anyValid);
        for (const CloudCase& c : kCloudCases) {
            // Both directions are run for every format, so the invert value of the table row is
            // not used here.
            for (const bool invert : {false, true}) {
                const std::string what =
                    std::string(shape.name) + " " + c.name + (invert ? " inverted" : "");
                // The names recur for each shape and direction, so later saves overwrite earlier
                // files, and bytes left over from a longer one would show in the comparison.
                const std::string ours = folder() + "/ours-" + c.name;
                const std::string theirs = folder() + "/theirs-" + c.name;
                ASSERT_TRUE(DataPersistence::savePointCloud(set, ours.c_str(), c.content, c.format,
                                                            false, invert))
                    << what;
                const auto cloud = rgtest::libraryCloud(set, c.content, invert);
                ASSERT_EQ(rgtest::libraryWrite(theirs, cloud, c.format), 0) << what;
                EXPECT_EQ(slurp(ours), slurp(theirs)) << what;
            }
        }
    }
}

TEST(DataPersistenceTest, SaveWalksContentsInOrderAndReportsEachFailure) {
    const auto set = makeDataSet();
    FileSaveInfo info;
    info.contents = DataPersistence::ImageConfidence | DataPersistence::RangeMapGray |
                    DataPersistence::PointCloudColor | DataPersistence::DeviceSettings;
    const std::string base = folder() + "/walk-";
    info.fileNames[DataPersistence::RangeMapGray] = QString::fromStdString(base + "gray.png");
    info.fileTypes[DataPersistence::RangeMapGray] = DataPersistence::PngGray8;
    // The data set was built without confidence data, so there is no image to write for this
    // content.
    info.fileNames[DataPersistence::ImageConfidence] = QString::fromStdString(base + "conf.tiff");
    // No type for the point cloud: a 16-bit TIFF, which a point cloud has no image for.
    info.fileNames[DataPersistence::PointCloudColor] = QString::fromStdString(base + "pc.tiff");
    info.fileTypes[DataPersistence::DeviceSettings] = DataPersistence::FeatureFile;
    // Two contents fail and the result is false, yet the gray map is still written: one failure
    // does not cancel the other files.
    EXPECT_FALSE(DataPersistence::save(set, info));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(base + "gray.png")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(base + "conf.tiff")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(base + "pc.tiff")));

    // Device settings are not part of a data set. Asked for alone, and without a file name, they
    // are no failure.
    FileSaveInfo nothing;
    nothing.contents = DataPersistence::DeviceSettings;
    nothing.fileTypes[DataPersistence::DeviceSettings] = DataPersistence::FeatureFile;
    EXPECT_TRUE(DataPersistence::save(set, nothing));
    // Each content is one bit, so contents can be combined with |, and this list fixes the order
    // in which they are handled.
    EXPECT_EQ(DataPersistence::allContents, (QList<int>{1, 2, 4, 8, 16, 32, 64}));
}

// A caller that takes the report hears of every file: those written, and each that failed
// with its reason.
TEST(DataPersistenceTest, ReportNamesEveryFailedFileAndWhy) {
    const auto set = makeDataSet();
    const QString base = QString::fromStdString(folder()) + QStringLiteral("/report-");
    FileSaveInfo info;
    info.contents = DataPersistence::RangeMapGray | DataPersistence::ImageIntensity |
                    DataPersistence::PointCloudColor | DataPersistence::RangeMapColor;
    info.fileNames[DataPersistence::RangeMapGray] = base + "gray.png";
    info.fileTypes[DataPersistence::RangeMapGray] = DataPersistence::PngGray8;
    // A folder holds the name: the finished file cannot take it.
    info.fileNames[DataPersistence::ImageIntensity] = base + "taken.tiff";
    QDir().mkpath(base + "taken.tiff");
    // The folder "missing" is never created, and saving does not create it either.
    info.fileNames[DataPersistence::PointCloudColor] = base + "missing/cloud.ply";
    info.fileTypes[DataPersistence::PointCloudColor] = DataPersistence::PlyBinary;
    info.fileNames[DataPersistence::RangeMapColor] = base + "color.tiff";
    info.fileTypes[DataPersistence::RangeMapColor] = DataPersistence::TiffGray16;
    DataPersistence::Report report;
    EXPECT_FALSE(DataPersistence::save(set, info, &report));
    EXPECT_EQ(report.written, QStringList{base + "gray.png"});
    // In the order the failures are reported, which is not the order of the settings above; the
    // loop compares by position.
    const struct {
        QString file;
        const char* reason;
    } expected[] = {
        {base + "missing/cloud.ply", "No such file or directory"},
        {base + "color.tiff", "does not match the file format"},
        {base + "taken.tiff", "Is a directory"},
    };
    // The loop runs over the reported failures and indexes this table, so a differing count must
    // end the test here.
    ASSERT_EQ(report.failures.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < report.failures.size(); ++i) {
        EXPECT_EQ(report.failures[i].fileName, expected[i].file);
        EXPECT_TRUE(report.failures[i].reason.contains(expected[i].reason))
            << report.failures[i].reason.toStdString();
    }
    EXPECT_FALSE(QFile::exists(base + "color.tiff"));
}

// Runs one save in a child whose files may not grow beyond `limit` bytes (a full disk as the
// writer sees it); the child's exit status is the save's result.
bool saveWithSizeLimit(const std::function<bool()>& save, rlim_t limit) {
    const pid_t pid = ::fork();
    // The limit cannot be raised again by an ordinary process, so only the child takes it on.
    // Ignoring SIGXFSZ turns the fatal signal into a failing write, which the writer has to
    // notice. _exit ends the child without running the exit handlers or flushing the stream
    // buffers it inherited from the test process.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(save() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal did not report a failed save, it crashed; without this check the
    // false returned below would look like the expected refusal.
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DataPersistenceTest, FullDiskLeavesNoPartialFileAndKeepsTheOldOne) {
    const auto set = makeDataSet();
    FileSaveInfo info;
    struct Case {
        std::string name;
        std::function<bool(const std::string&)> save;
    };
    std::vector<Case> cases;
    for (const ImageCase& c : kImageCases) {
        // The lambdas run after this loop has ended, so they capture image and format by value.
        const Image image = DataPersistence::imageForContent(set, c.content, info);
        const auto format = c.format;
        cases.push_back({c.name, [image, format](const std::string& path) {
                             return DataPersistence::saveImage(image, path.c_str(), format);
                         }});
    }
    for (const CloudCase& c : kCloudCases) {
        cases.push_back({c.name, [set, c](const std::string& path) {
                             return DataPersistence::savePointCloud(set, path.c_str(), c.content,
                                                                    c.format, false, c.invert);
                         }});
    }
    for (const Case& c : cases) {
        // Each case gets its own folder, so the listing at the end shows only what this save left
        // behind.
        const QString dir = QString::fromStdString(folder()) + QStringLiteral("/full-") +
                            QString::fromStdString(c.name);
        QDir().mkpath(dir);
        const std::string reference = dir.toStdString() + "/reference";
        ASSERT_TRUE(c.save(reference)) << c.name;
        // The size of a complete file, measured without a limit. It holds for the limited saves
        // too, since saving the same data gives the same bytes.
        const auto size = static_cast<rlim_t>(slurp(reference).size());
        ASSERT_GT(size, 16u) << c.name;
        QFile::remove(QString::fromStdString(reference));
        const std::string target = dir.toStdString() + "/target";
        // Half the size fails in the middle of the data. One byte less than the size fails only on
        // the last byte, which a buffering writer may not learn of before its final flush or
        // close.
        for (const rlim_t limit : {size / 2, size - 1}) {
            {
                // Written anew for each limit. The inner block closes the stream, so the old
                // content is in the file before the child process starts.
                std::ofstream old(target, std::ios::binary | std::ios::trunc);
                old << "older file";
            }
            EXPECT_FALSE(saveWithSizeLimit([&] { return c.save(target); }, limit))
                << c.name << " limit " << limit;
            EXPECT_EQ(slurp(target), "older file") << c.name << " limit " << limit;
            // Hidden files are listed too, so a temporary file with a leading dot would also be
            // found.
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QStringLiteral("target")})
                << c.name << " limit " << limit;
        }
    }
}

}  // namespace
