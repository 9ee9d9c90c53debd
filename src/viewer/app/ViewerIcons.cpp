#include "app/ViewerIcons.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "app/MainWindow.h"

namespace {

// Beside NAME.png: the 48 px image for high-density tool bars, the 16 and 32 px images for
// menus and title bars, and the large sizes only the application icon has.
constexpr const char* kSizeSuffixes[] = {"", "@2x", "-16", "-16@2x", "-64", "-128", "-256"};

struct WindowTypeIcon {
    int type;
    const char* path;
};
constexpr WindowTypeIcon kWindowTypeIcons[] = {
    {wtPointCloudIntensity, ":/presentationlayer/Resources/view-pointcloud-intensity.png"},
    {wtPointCloudDistance, ":/presentationlayer/Resources/view-pointcloud-color.png"},
    {wtIntensityImage, ":/presentationlayer/Resources/view-intensity.png"},
    {wtConfidenceMap, ":/presentationlayer/Resources/view-confidence.png"},
    {wtRangeMapGray, ":/presentationlayer/Resources/view-rangemap-gray.png"},
    {wtRangeMapColor, ":/presentationlayer/Resources/view-rangemap-color.png"},
};

}  // namespace

QPixmap disabledIconPixmap(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Grey levels from 100 to 215: the darkest part still stands off the window's 53,
            // the lightest stays below the white of enabled text.
            const int grey = 100 + qGray(line[x]) * 115 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 3 / 4);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

QIcon viewerIcon(const QString& resourcePath) {
    QIcon icon;
    const QString stem = resourcePath.endsWith(QLatin1String(".png"))
                             ? resourcePath.left(resourcePath.size() - 4)
                             : resourcePath;
    for (const char* suffix : kSizeSuffixes) {
        const QString path = stem + QLatin1String(suffix) + QLatin1String(".png");
        if (!QFile::exists(path)) continue;
        const QPixmap pixmap(path);
        if (pixmap.isNull()) continue;
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(disabledIconPixmap(pixmap), QIcon::Disabled);
    }
    return icon;
}

QIcon windowTypeIcon(int windowType) {
    for (const WindowTypeIcon& entry : kWindowTypeIcons)
        if (entry.type == windowType) return viewerIcon(QString::fromLatin1(entry.path));
    return {};
}
