/*
 * A grab result passes only if its first part holds points and its second a 16-bit intensity
 * picture of the same size. checkPartConsistency settles part 0 first, then hands that part's
 * width and height to checkMonoPart as the size part 1 must have. Both get the byte count to
 * expect from pixelBytes and want the part's size to equal it exactly, so rows with fill bytes are
 * refused too. A wrong format or size is logged as an error; a missing part just gives false.
 */
#include "datalayer/PartCheck.h"

#include <QCoreApplication>
#include <limits>

#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace PartCheck {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Camera", text);
}

// width x height x bytes per pixel, or false when it does not fit 64 bits or a frame.
bool pixelBytes(std::size_t width, std::size_t height, std::size_t bytes, std::size_t& out) {
    // Both sides may be 65536 at most. The largest product, 65536 x 65536 x 12 = 51539607552, then
    // still fits a 64-bit size_t. `out` is set only on success.
    constexpr std::size_t kMaxSide = 1u << 16;  // far beyond any sensor; keeps products small
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    out = width * height * bytes;
    return true;
}

}  // namespace

bool checkMonoPart(const std::vector<GenTLConsumerHelper::PartInfo>& parts, std::size_t index,
                   std::uint32_t pixelFormat, std::size_t width, std::size_t height) {
    const QString context = QStringLiteral("`anonymous-namespace'::checkMonoPart");
    // Must come before parts[index] is bound.
    if (index >= parts.size()) return false;
    const auto& part = parts[index];
    if (part.m_pixelFormat != pixelFormat) {
        LogWindow::log(LumenViewer::Error, logSourceCamera, context,
                       tr("Unexpected format for image part %1. Expected: %2, received: %3.")
                           .arg(index)
                           .arg(pixelFormat)
                           .arg(static_cast<qulonglong>(part.m_pixelFormat)));
        return false;
    }
    std::size_t bytes = 0;
    // The order matters: pixelBytes runs only once the sides match, and m_size is compared only
    // after `bytes` has been set. The 2 is fixed and does not follow pixelFormat, so the check
    // fits 16-bit mono formats only: 640 x 480 needs 614400 bytes.
    if (part.m_width != width || part.m_height != height || !part.m_data ||
        !pixelBytes(part.m_width, part.m_height, 2, bytes) || part.m_size != bytes) {
        LogWindow::log(
            LumenViewer::Error, logSourceCamera, context,
            tr("Inconsistent width, height, or size for part %1. width = %2, height = %3, "
               "size = %4.")
                .arg(index)
                .arg(static_cast<qulonglong>(part.m_width))
                .arg(static_cast<qulonglong>(part.m_height))
                .arg(static_cast<qulonglong>(part.m_size)));
        return false;
    }
    return true;
}

bool checkPartConsistency(const std::vector<GenTLConsumerHelper::PartInfo>& parts) {
    const QString context = QStringLiteral("`anonymous-namespace'::checkPartConsistency");
    // Parts 0 and 1 are both read below; parts after them are not looked at.
    if (parts.size() < 2) return false;
    const auto& points = parts[0];
    if (points.m_pixelFormat != kCoord3D_ABC32f) {
        LogWindow::log(LumenViewer::Error, logSourceCamera, context,
                       tr("Unexpected format for image part 0. Expected: Coord3D_ABC32f (%1), "
                          "received: %2.")
                           .arg(static_cast<qulonglong>(kCoord3D_ABC32f))
                           .arg(static_cast<qulonglong>(points.m_pixelFormat)));
        return false;
    }
    std::size_t bytes = 0;
    // 12 bytes are three 32-bit floats per point: 640 x 480 needs 3686400 bytes.
    if (!points.m_data || !pixelBytes(points.m_width, points.m_height, 12, bytes) ||
        points.m_size != bytes) {
        LogWindow::log(LumenViewer::Error, logSourceCamera, context,
                       tr("Image part 0: Mismatch between width, height, and size. Width = %1, "
                          "height = %2, size = %3")
                           .arg(static_cast<qulonglong>(points.m_width))
                           .arg(static_cast<qulonglong>(points.m_height))
                           .arg(static_cast<qulonglong>(points.m_size)));
        return false;
    }
    return checkMonoPart(parts, 1, kMono16, points.m_width, points.m_height);
}

}  // namespace PartCheck
