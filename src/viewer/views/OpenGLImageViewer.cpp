/*
 * Shows a picture stretched over the whole widget and marks one picked pixel. setImage prepares a
 * QImage that QPainter can draw, and each paint scales it afresh and places the marker on top from
 * the stored column and row. Because the pick is kept in image pixels, it stays on its pixel when
 * the widget is resized.
 */
#include "views/OpenGLImageViewer.h"

#include <QPainter>
#include <optional>

#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace {

// Gives no value, and logs an error, for formats that cannot be wrapped directly. Mono16 would end
// up there too, so setImage handles it first.
std::optional<QImage::Format> imageFormat2QImageFormat(ImageFormat format) {
    switch (format) {
        case ImageFormat::Rgb8:
            return QImage::Format_RGB888;
        case ImageFormat::Rgba8:
            return QImage::Format_RGBA8888;
        case ImageFormat::Mono8:
            return QImage::Format_Grayscale8;
        default:
            LogWindow::log(LumenViewer::Error, logSource2DView,
                           QStringLiteral("`anonymous-namespace'::imageFormat2QImageFormat"),
                           QStringLiteral("Unsupported or undefined image format"));
            return std::nullopt;
    }
}

}  // namespace

OpenGLImageViewer::OpenGLImageViewer(QWidget* parent) : QOpenGLWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setContentsMargins(0, 0, 0, 0);
}

// A null image is ignored and the last picture stays. An unsupported format clears the picture,
// which draw() shows as black.
void OpenGLImageViewer::setImage(Image image) {
    if (image.isNull()) return;
    m_image = image;
    const int w = m_image.width(), h = m_image.height();
    if (m_image.format() == ImageFormat::Mono16) {
        // The gray buffer is reused from frame to frame while its size fits. A QImage that wraps
        // an Image cannot be the target, as its pixels belong to that Image.
        if (m_wrapsImage || m_qimage.format() != QImage::Format_Grayscale8 ||
            m_qimage.width() != w || m_qimage.height() != h) {
            m_qimage = QImage(w, h, QImage::Format_Grayscale8);
            m_wrapsImage = false;
        }
        for (int r = 0; r < h; ++r) {
            // The stride counts bytes, so the row offset is added before the cast to 16 bits. Each
            // value then keeps its high byte: 4660 (0x1234) becomes 18 (0x12).
            const auto* src = reinterpret_cast<const std::uint16_t*>(
                m_image.data() + static_cast<std::size_t>(r) * m_image.stride());
            std::uint8_t* dst = m_qimage.scanLine(r);
            for (int c = 0; c < w; ++c)
                dst[c] = static_cast<std::uint8_t>(src[c] >> 8);
        }
    } else if (const auto format = imageFormat2QImageFormat(m_image.format())) {
        m_qimage = QImage(m_image.data(), w, h, m_image.stride(), *format);
        m_wrapsImage = true;
    } else {
        m_qimage = QImage();
        m_wrapsImage = false;
    }
    update();
}

// -1 in either index means that nothing is picked.
void OpenGLImageViewer::erasepickedPoint() {
    m_pickedColumn = -1;
    m_pickedRow = -1;
    update();
}

void OpenGLImageViewer::setPickedPoint(int column, int row) {
    if (column == m_pickedColumn && row == m_pickedRow) return;
    m_pickedColumn = column;
    m_pickedRow = row;
    update();
}

void OpenGLImageViewer::initializeGL() {
    initializeOpenGLFunctions();
}

void OpenGLImageViewer::resizeGL(int, int) {}

void OpenGLImageViewer::paintGL() {
    if (isValid()) draw(width(), height());
}

void OpenGLImageViewer::draw(int w, int h) {
    if (m_qimage.isNull()) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    QPainter painter(this);
    painter.drawImage(QRect(0, 0, w, h), m_qimage);
    if (m_pickedColumn == -1 || m_pickedRow == -1) return;
    // Guards the divisions below against an empty image.
    if (m_image.width() <= 0 || m_image.height() <= 0) return;
    const float sx = static_cast<float>(width()) / static_cast<float>(m_image.width());
    const float sy = static_cast<float>(height()) / static_cast<float>(m_image.height());
    painter.setOpacity(1.0);
    // Red stands out on a gray picture, where no pixel has a hue; colour pictures get white.
    switch (m_image.format()) {
        case ImageFormat::Rgb8:
        case ImageFormat::Rgba8:
            painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
            break;
        case ImageFormat::Mono8:
        case ImageFormat::Mono16:
            painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
            break;
        default:
            break;
    }
    // The marker sits on the centre of its pixel, which at a high zoom is many screen pixels
    // wide.
    const float x = (static_cast<float>(m_pickedColumn) + 0.5f) * sx;
    const float y = (static_cast<float>(m_pickedRow) + 0.5f) * sy;
    // QRect includes both corners, so the marker is about 9 pixels wide at any zoom. A 640 pixel
    // wide image in a 1280 pixel wide widget gives sx = 2; column 10 is then centred at x = 21 and
    // the marker spans 17 to 25.
    m_marker = QRect(QPoint(static_cast<int>(x - 4), static_cast<int>(y - 4)),
                     QPoint(static_cast<int>(x + 4), static_cast<int>(y + 4)));
    painter.fillRect(m_marker, painter.brush());
}
