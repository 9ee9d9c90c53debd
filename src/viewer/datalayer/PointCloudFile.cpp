#include "datalayer/PointCloudFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "datalayer/DataPersistence.h"
#include "datalayer/SafeFileWriter.h"

namespace {

// A named pipe that the library writes into by name while a thread of ours copies every byte
// into a SafeFileWriter, checking each write: the library's unchecked streams can then lose
// nothing unnoticed, and a pipe has no size limit of its own.
class PipeSink {
public:
    explicit PipeSink(SafeFileWriter& writer) : m_writer(writer) {}
    ~PipeSink() { finish(); }

    bool start(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/depthscope-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = std::string("Cannot create a pipe folder: ") + std::strerror(errno);
            return false;
        }
        m_folder = pattern;
        m_path = m_folder + "/cloud";
        if (::mkfifo(m_path.c_str(), 0600) != 0) {
            error = std::string("Cannot create a pipe: ") + std::strerror(errno);
            return false;
        }
        // Holding a write end of our own keeps the reader from seeing an end of file between
        // the library's opens of the path.
        m_readFd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_holdFd = m_readFd >= 0 ? ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        m_stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (m_readFd < 0 || m_holdFd < 0 || m_stopFd < 0) {
            error = std::string("Cannot open a pipe: ") + std::strerror(errno);
            return false;
        }
        m_thread = std::thread([this] { copyLoop(); });
        return true;
    }

    [[nodiscard]] const std::string& path() const { return m_path; }

    // Called after the library returned: everything it wrote is in the pipe.
    void finish() {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
            m_thread.join();
        }
        for (int* fd : {&m_readFd, &m_holdFd, &m_stopFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
    }

private:
    // Copies what is readable; false at "nothing more for now".
    bool drainOnce() {
        char buffer[65536];
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n > 0) {
            // After a failed write the bytes are still read, so the library never blocks.
            if (!m_failed && !m_writer.write(buffer, static_cast<std::size_t>(n))) m_failed = true;
            return true;
        }
        return n < 0 && errno == EINTR;
    }

    void copyLoop() {
        for (;;) {
            pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents & POLLIN) {
                while (drainOnce()) {
                }
            }
            if (fds[1].revents & POLLIN) {
                while (drainOnce()) {
                }
                return;
            }
        }
    }

    SafeFileWriter& m_writer;
    std::string m_folder;
    std::string m_path;
    int m_readFd = -1;
    int m_holdFd = -1;
    int m_stopFd = -1;
    bool m_failed = false;
    std::thread m_thread;
};

pcl::PointCloud<pcl::PointXYZRGB>::Ptr makeCloud(const std::vector<CloudPoint>& points,
                                                 unsigned width, unsigned height) {
    auto cloud = pcl::make_shared<pcl::PointCloud<pcl::PointXYZRGB>>();
    cloud->header.seq = 0;
    cloud->header.stamp = 0;
    cloud->header.frame_id.clear();
    cloud->width = width;
    cloud->height = height;
    cloud->is_dense = false;
    cloud->sensor_origin_ = Eigen::Vector4f(0, 0, 0, 0);
    cloud->sensor_orientation_ = Eigen::Quaternionf(0, -1, 0, 0);
    cloud->points.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        pcl::PointXYZRGB& p = cloud->points[i];
        p.x = points[i].x;
        p.y = points[i].y;
        p.z = points[i].z;
        p.r = points[i].r;
        p.g = points[i].g;
        p.b = points[i].b;
        p.a = 255;
    }
    return cloud;
}

}  // namespace

bool writePointCloudFile(const std::vector<CloudPoint>& points, unsigned width, unsigned height,
                         int format, const std::string& fileName, std::string& error) {
    error.clear();
    if (points.size() != static_cast<std::size_t>(width) * height) {
        error = "Point count does not match the frame size";
        return false;
    }
    SafeFileWriter file;
    if (!file.open(fileName)) {
        error = file.error();
        return false;
    }
    try {
        const auto cloud = makeCloud(points, width, height);
        int result = -1;
        if (format == DataPersistence::PcdBinary) {
            // The binary writer maps the file and writes it itself; it throws when it cannot
            // reserve the space. Its size is known: header, then 16 bytes per point.
            pcl::PCDWriter writer;
            result = writer.writeBinary(file.temporaryPath(), *cloud);
            const std::string header = pcl::PCDWriter::generateHeader(*cloud) + "DATA binary\n";
            const auto expected = static_cast<std::int64_t>(header.size() + points.size() * 16);
            if (result != 0) {
                error = "The point cloud library reported failure";
                return false;
            }
            if (!file.commit(expected)) {
                error = file.error();
                return false;
            }
            return true;
        }
        PipeSink sink(file);
        if (!sink.start(error)) return false;
        if (format == DataPersistence::PcdText) {
            pcl::PCDWriter writer;
            result = writer.writeASCII(sink.path(), *cloud, 8);
        } else if (format == DataPersistence::PlyBinary || format == DataPersistence::PlyText) {
            pcl::PLYWriter writer;
            result = writer.write(sink.path(), *cloud, format == DataPersistence::PlyBinary, false);
        } else {
            error = "Not a point cloud format";
            return false;
        }
        sink.finish();
        if (result != 0) {
            error = "The point cloud library reported failure";
            return false;
        }
        if (!file.commit()) {
            error = file.error();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown exception of the point cloud library";
    }
    return false;
}
