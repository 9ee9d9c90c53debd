/*
 * A cloud is written as PCD or PLY, in text or binary. writePointCloudFile checks the arrays and
 * every index, opens a SafeFileWriter and lets writePcd or writePly send the points through an
 * Output buffer; a last flush and the commit complete the file. Both writers get their points from
 * pointOf, which trusts the indices because of that earlier check. PCD holds a record for every
 * pixel, with NaN where there is no point, while PLY normally leaves such pixels out and keeps the
 * grid in a separate element. Each append to Output needs a reserve before it.
 */
#include "datalayer/PointCloudFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "datalayer/DataPersistence.h"
#include "datalayer/DepthDataSet.h"
#include "datalayer/SafeFileWriter.h"

namespace {

// The largest text one point takes: three floats of at most 16 characters, three or four
// integers and their separators.
constexpr std::size_t kMaxRecord = 128;
// 262144 bytes, or at least 2048 records of kMaxRecord. The buffer never grows, so a header must
// fit it as well.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// Collects the file in a fixed buffer and hands it to the writer in large pieces.
class Output {
public:
    // The writer is only referenced and must outlive this object. Nothing flushes on destruction:
    // whoever fills the buffer must call flush at the end.
    explicit Output(SafeFileWriter& file) : m_file(file), m_buffer(kBufferSize) {}

    // Room for `size` more bytes; false when a write failed.
    bool reserve(std::size_t size) {
        // When the room is short the whole buffer is emptied, so a request of up to kBufferSize
        // fits afterwards. A larger one would not, and is not detected.
        if (m_used + size <= m_buffer.size()) return true;
        return flush();
    }
    // The buffer counts as empty even after a failed write, so the caller must stop on false;
    // those bytes are gone.
    bool flush() {
        const bool ok = m_file.write(m_buffer.data(), m_used);
        m_used = 0;
        return ok;
    }
    // No bounds check here or in the other appenders: they rely on a preceding reserve that covers
    // everything appended since.
    void bytes(const void* data, std::size_t size) {
        std::memcpy(m_buffer.data() + m_used, data, size);
        m_used += size;
    }
    void text(const std::string& s) { bytes(s.data(), s.size()); }
    void character(char c) { m_buffer[m_used++] = c; }
    // to_chars adds no terminating zero and returns the end of the digits, from which the new fill
    // level follows.
    void unsignedNumber(std::uint32_t v) {
        m_used = static_cast<std::size_t>(
            std::to_chars(m_buffer.data() + m_used, m_buffer.data() + m_buffer.size(), v).ptr -
            m_buffer.data());
    }
    // A float as the standard streams print it with `precision` significant digits (printf's
    // %g); NaN as "nan" when `plainNaN`, else with its sign as the streams print it.
    void number(float v, int precision, bool plainNaN) {
        if (plainNaN && std::isnan(v)) {
            bytes("nan", 3);
            return;
        }
        // to_chars ignores the locale, so the decimal separator is a point everywhere. 1234.5678f
        // gives 1234.5677 with 8 digits and 1234.57 with 6.
        m_used = static_cast<std::size_t>(std::to_chars(m_buffer.data() + m_used,
                                                        m_buffer.data() + m_buffer.size(), v,
                                                        std::chars_format::general, precision)
                                              .ptr -
                                          m_buffer.data());
    }

private:
    SafeFileWriter& m_file;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

// One pixel as the files store it: scaled coordinates and colours already cut to bytes.
struct Point {
    float x, y, z;
    std::uint8_t r, g, b;
};

// Clamps before the cast, because casting a float outside the byte's range is undefined. The
// fraction is dropped: 0.5 gives 127.5 and so 127. NaN fails the first comparison and becomes 0.
std::uint8_t colorByte(float v) {
    const float scaled = v * 255.0f;
    return static_cast<std::uint8_t>(scaled > 0.0f ? (scaled < 255.0f ? scaled : 255.0f) : 0.0f);
}

// Looks up the pixel's point number and reads both arrays with it. There is no range check here,
// so the indices must have been checked before.
Point pointOf(const CloudSource& cloud, std::size_t pixel) {
    const std::uint32_t k = cloud.indexMap[pixel];
    // A pixel without a point gets NaN coordinates and black. The NaN in x is what plyVertex later
    // recognises it by.
    if (k == DepthDataSet::kNoPoint) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return Point{nan, nan, nan, 0, 0, 0};
    }
    // Three floats per point, four per colour: k = 5 starts at xyz[15] and rgba[20]. The fourth
    // colour value is not used.
    const float* p = cloud.xyz + 3 * static_cast<std::size_t>(k);
    const float* c = cloud.rgba + 4 * static_cast<std::size_t>(k);
    return Point{p[0],
                 p[1] * cloud.yzFactor,
                 p[2] * cloud.yzFactor,
                 colorByte(c[0]),
                 colorByte(c[1]),
                 colorByte(c[2])};
}

// Which points a PLY file lists, as the library decides it: those with a finite x, except in
// a binary file of one row, which lists them all.
bool plyVertex(const Point& p, bool all) {
    return all || std::isfinite(p.x);
}

// The fields must match the records of writePcd: four values of 4 bytes, 16 bytes per point in
// binary. POINTS is width x height because pixels without a point are written too. The last four
// VIEWPOINT numbers are a quaternion, w first; 0 -1 0 0 is a half turn about the x axis.
std::string pcdHeader(const CloudSource& cloud, const char* data) {
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\n"
           "SIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH " +
           std::to_string(cloud.width) + "\nHEIGHT " + std::to_string(cloud.height) +
           "\nVIEWPOINT 0 0 0 0 -1 0 0\nPOINTS " +
           std::to_string(static_cast<std::size_t>(cloud.width) * cloud.height) + "\nDATA " + data +
           "\n";
}

// PLY data follows in the order in which the header declares its elements, so writePly must write
// exactly `vertices` vertices and then, for more than one row, one grid entry per pixel.
std::string plyHeader(const CloudSource& cloud, bool binary, std::size_t vertices) {
    std::string h = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                    " 1.0\ncomment PCL generated\nobj_info is_cyberware_data 0\n"
                    "obj_info is_mesh 0\nobj_info is_warped 0\nobj_info is_interlaced 0\n"
                    "obj_info num_cols " +
                    std::to_string(cloud.width) + "\nobj_info num_rows " +
                    std::to_string(cloud.height) +
                    "\nobj_info echo_rgb_offset_x 0\nobj_info echo_rgb_offset_y 0\n"
                    "obj_info echo_rgb_offset_z 0\nobj_info echo_rgb_frontfocus 0.0\n"
                    "obj_info echo_rgb_backfocus 0.0\nobj_info echo_rgb_pixelsize 0.0\n"
                    "obj_info echo_rgb_centerpixel 0\nobj_info echo_frames 1\n"
                    "obj_info echo_lgincr 0.0\nelement vertex " +
                    std::to_string(vertices) +
                    "\nproperty float x\nproperty float y\nproperty float z\n"
                    "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                    "element face 0\n";
    // A cloud of more than one row keeps its grid: for each pixel its vertex, if any.
    if (cloud.height > 1)
        h += "element range_grid " +
             std::to_string(static_cast<std::size_t>(cloud.width) * cloud.height) +
             "\nproperty list uchar int vertex_indices\n";
    return h + "end_header\n";
}

bool writePcd(const CloudSource& cloud, bool binary, std::size_t pixels, Output& out) {
    const std::string header = pcdHeader(cloud, binary ? "binary" : "ascii");
    if (!out.reserve(header.size())) return false;
    out.text(header);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (!out.reserve(kMaxRecord)) return false;
        const Point p = pointOf(cloud, i);
        if (binary) {
            const float xyz[3] = {p.x, p.y, p.z};
            // The bytes of 0xFFRRGGBB in little-endian order, the same number the text branch
            // prints. Red 1, green 2, blue 3 are stored as 3, 2, 1, 255 and printed as 4278256131.
            const std::uint8_t bgra[4] = {p.b, p.g, p.r, 255};
            out.bytes(xyz, sizeof xyz);
            out.bytes(bgra, sizeof bgra);
            continue;
        }
        out.number(p.x, 8, true);
        out.character(' ');
        out.number(p.y, 8, true);
        out.character(' ');
        out.number(p.z, 8, true);
        out.character(' ');
        out.unsignedNumber(0xFF000000u | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) |
                           p.b);
        out.character('\n');
    }
    return true;
}

// Walks the cloud up to three times: to count the vertices, to write them, and to write the grid.
// All three passes must choose the same points, or the header's count and the grid's vertex
// numbers no longer fit the data.
bool writePly(const CloudSource& cloud, bool binary, std::size_t pixels, Output& out) {
    const bool all = binary && cloud.height <= 1;
    std::size_t vertices = 0;
    // The header states the count ahead of the data, so the points have to be counted first.
    for (std::size_t i = 0; i < pixels; ++i)
        if (plyVertex(pointOf(cloud, i), all)) ++vertices;
    const std::string header = plyHeader(cloud, binary, vertices);
    if (!out.reserve(header.size())) return false;
    out.text(header);
    for (std::size_t i = 0; i < pixels; ++i) {
        const Point p = pointOf(cloud, i);
        if (!plyVertex(p, all)) continue;
        if (!out.reserve(kMaxRecord)) return false;
        if (binary) {
            // Written as two arrays, 15 bytes in all, since a Point in memory may carry padding
            // that the header does not declare. The floats keep the host's byte order, which must
            // be little-endian to agree with the header.
            const float xyz[3] = {p.x, p.y, p.z};
            const std::uint8_t rgb[3] = {p.r, p.g, p.b};
            out.bytes(xyz, sizeof xyz);
            out.bytes(rgb, sizeof rgb);
            continue;
        }
        out.number(p.x, 6, false);
        out.character(' ');
        out.number(p.y, 6, false);
        out.character(' ');
        out.number(p.z, 6, false);
        for (const std::uint8_t c : {p.r, p.g, p.b}) {
            out.character(' ');
            out.unsignedNumber(c);
        }
        out.character('\n');
    }
    // A single row has no range_grid element in its header, so nothing may follow the vertices.
    if (cloud.height <= 1) return true;
    // Number of the next vertex in the order written above. Its 32 bits match the header's "list
    // uchar int".
    std::int32_t next = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (!out.reserve(kMaxRecord)) return false;
        // `all` is false for every cloud that gets here, as it has more than one row.
        const bool vertex = plyVertex(pointOf(cloud, i), false);
        // Each entry is a count of 0 or 1, then the vertex number if there is one. For the pixels
        // point, none, point the text lines are "1 0", "0" and "1 1"; in binary the entries take
        // 5, 1 and 5 bytes.
        if (binary) {
            out.character(vertex ? 1 : 0);
            if (vertex) out.bytes(&next, sizeof next);
        } else if (vertex) {
            out.bytes("1 ", 2);
            out.unsignedNumber(static_cast<std::uint32_t>(next));
            out.character('\n');
        } else {
            out.bytes("0\n", 2);
        }
        if (vertex) ++next;
    }
    return true;
}

}  // namespace

bool writePointCloudFile(const CloudSource& cloud, int format, const std::string& fileName,
                         std::string& error) {
    error.clear();
    const bool pcd = format == DataPersistence::PcdBinary || format == DataPersistence::PcdText;
    const bool ply = format == DataPersistence::PlyBinary || format == DataPersistence::PlyText;
    if (!pcd && !ply) {
        error = "Not a point cloud format";
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(cloud.width) * cloud.height;
    // A null array is accepted as long as its count is 0. A cloud without pixels therefore passes
    // and yields a file with just a header.
    if ((pixels > 0 && !cloud.indexMap) || (cloud.pointCount > 0 && !cloud.xyz) ||
        (cloud.colorCount > 0 && !cloud.rgba)) {
        error = "No point cloud";
        return false;
    }
    // Every index is checked once before anything is written.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t k = cloud.indexMap[i];
        // pointOf uses the same k for both arrays, so it must lie below both counts. kNoPoint is
        // exempt because pointOf never reads the arrays with it.
        if (k != DepthDataSet::kNoPoint && (k >= cloud.pointCount || k >= cloud.colorCount)) {
            error = "A point or colour index is beyond its array";
            return false;
        }
    }
    SafeFileWriter file;
    if (!file.open(fileName)) {
        error = file.error();
        return false;
    }
    Output out(file);
    const bool binary =
        format == DataPersistence::PcdBinary || format == DataPersistence::PlyBinary;
    // The order is essential: the last part of the data sits in `out` until the flush, and commit
    // is reached only when every write before it succeeded. The steps here fail only through the
    // writer, so its error text gives the reason.
    if (!(pcd ? writePcd(cloud, binary, pixels, out) : writePly(cloud, binary, pixels, out)) ||
        !out.flush() || !file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}
