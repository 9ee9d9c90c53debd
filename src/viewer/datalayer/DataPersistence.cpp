/*
 * Turns one data set into files. The save loop walks the contents in ascending bit order, looks up
 * the format and file name of each selected one, and sends it by format number either through
 * imageForContent to saveImage, or to savePointCloud. Those two pass the data to a writer and
 * bring a failure back as text, which ends up in the caller's report or in the log. Derived maps
 * and colours come from the data set's own caches, so saving the same content again does not
 * compute them again.
 */
#include "datalayer/DataPersistence.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "datalayer/PngWriter.h"
#include "datalayer/PointCloudFile.h"
#include "datalayer/TiffWriter.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace {

QMap<int, QString> makeContentNames() {
    return {{DataPersistence::PointCloudColor, QStringLiteral("PointCloudColor")},
            {DataPersistence::PointCloudIntensity, QStringLiteral("PointCloudIntensity")},
            {DataPersistence::RangeMapGray, QStringLiteral("RangeMapGray")},
            {DataPersistence::RangeMapColor, QStringLiteral("RangeMapColor")},
            {DataPersistence::ImageIntensity, QStringLiteral("ImageIntensity")},
            {DataPersistence::ImageConfidence, QStringLiteral("ImageConfidence")},
            {DataPersistence::DeviceSettings, QStringLiteral("DeviceSettings")}};
}

// Names the translation context by hand, since DataPersistence is no QObject with a tr of its own;
// the string must match the context in the translation files.
QString tr(const char* text) {
    return QCoreApplication::translate("DataPersistence", text);
}

PngWriter g_pngWriter;

}  // namespace

// Must stay above allContents, which takes its keys from it: statics of one source file are
// initialised in the order of their definitions. QMap sorts its keys, so the list runs from
// PointCloudColor (1) to DeviceSettings (64).
const QMap<int, QString> DataPersistence::contentNames = makeContentNames();
const QList<int> DataPersistence::allContents = DataPersistence::contentNames.keys();

// A value that is not in the map gives an empty string.
QString DataPersistence::contentName(Content content) {
    return contentNames.value(static_cast<int>(content));
}

QString DataPersistence::extension(Format format) {
    switch (format) {
        case TiffGray16:
        case TiffGray8:
        case TiffRgb8:
            return QStringLiteral(".tiff");
        case PngGray8:
        case PngGray16:
        case PngRgb8:
            return QStringLiteral(".png");
        case PcdBinary:
        case PcdText:
            return QStringLiteral(".pcd");
        case PlyBinary:
        case PlyText:
            return QStringLiteral(".ply");
        case FeatureFile:
            return QStringLiteral(".lfs");
    }
    // Reached for a number that was cast to Format without being one of its values; the result is
    // then an empty string.
    return {};
}

QString DataPersistence::label(Format format) {
    switch (format) {
        case TiffGray16:
            return QStringLiteral(".tiff (16-bit gray values)");
        case TiffGray8:
            return QStringLiteral(".tiff (8-bit gray values)");
        case PngGray8:
            return QStringLiteral(".png (8-bit gray values)");
        case PngGray16:
            return QStringLiteral(".png (16-bit gray values)");
        case TiffRgb8:
            return QStringLiteral(".tiff (RGB 8)");
        case PngRgb8:
            return QStringLiteral(".png (RGB 8)");
        case PcdBinary:
            return QStringLiteral(".pcd (binary)");
        case PcdText:
            return QStringLiteral(".pcd (text)");
        case PlyBinary:
            return QStringLiteral(".ply (binary)");
        case PlyText:
            return QStringLiteral(".ply (text)");
        case FeatureFile:
            return {};
    }
    return {};
}

Image DataPersistence::imageForContent(const DepthDataSetPtr& dataSet, Content content,
                                       const FileSaveInfo& info) {
    // The points are required for every content, so a data set without them yields a null image
    // for the intensity and confidence pictures too.
    if (!dataSet || !dataSet->points()) return Image();
    switch (content) {
        case RangeMapGray: {
            // A 16-bit file holds the range at 16-bit precision; 8 bits shifted up would leave
            // the low byte empty.
            const int format = info.fileTypes.value(content, TiffGray16);
            // The fallback equals the one in save, so a content without an entry gets the 16-bit
            // map for the 16-bit TIFF it is written as. PngGray8, for instance, takes the 8-bit
            // map.
            return format == TiffGray16 || format == PngGray16
                       ? dataSet->rangeMapGray16(info.useRadialDistances)
                       : dataSet->rangeMapGray(info.useRadialDistances);
        }
        case RangeMapColor:
            return dataSet->rangeMapColor(info.useRadialDistances);
        case ImageIntensity:
            return dataSet->intensityImage();
        case ImageConfidence:
            return dataSet->confidenceImage();
        // Point clouds and device settings have no picture; save reports the null image as a
        // failure when such a content is paired with an image format.
        default:
            return Image();
    }
}

bool DataPersistence::save(const DepthDataSetPtr& dataSet, const FileSaveInfo& info,
                           Report* report) {
    bool result = true;
    for (const int c : allContents) {
        // Each content is one bit: a selection of 5 (1 + 4) saves PointCloudColor and RangeMapGray
        // and skips the rest.
        if (!(info.contents & c)) continue;
        const auto content = static_cast<Content>(c);
        const auto format = static_cast<Format>(info.fileTypes.value(c, TiffGray16));
        const QString name = info.fileNames.value(c);
        // Has to live as long as the iteration, because the save calls below receive a bare
        // pointer into it.
        const QByteArray fileName = name.toUtf8();
        // Marks the whole save as failed and sends the reason to one place only: the report if
        // there is one, else the log.
        const auto fail = [&](const QString& reason) {
            result = false;
            if (report) {
                report->failures.append({name, reason});
            } else {
                LogWindow::log(
                    LumenViewer::Error, logSourceFileIO, QStringLiteral("DataPersistence::save"),
                    tr("Failed to save %1 to file %2: %3").arg(contentName(content), name, reason));
            }
        };
        // One content's failure, an exception included, never stops the ones after it.
        try {
            QString reason;
            bool written = false;
            // Relies on the numbering of Format: 0 to 5 are images, 6 to 9 point clouds, 10 the
            // feature file. Another number falls through to savePointCloud, which rejects it.
            if (format >= TiffGray16 && format <= PngRgb8) {
                const Image image = imageForContent(dataSet, content, info);
                if (image.isNull()) {
                    fail(tr("There is no image data for %1.").arg(contentName(content)));
                    // Leaves before the check of written below, which would record the same
                    // failure a second time.
                    continue;
                }
                written = saveImage(image, fileName.constData(), format, &reason);
            } else if (format == FeatureFile) {
                // The feature file is the camera's to write: nothing to do here for it.
                if (content == DeviceSettings) continue;
                // With written still false, this reason reaches fail through the common check
                // below.
                reason = tr("%1 cannot be saved as a feature file.").arg(contentName(content));
            } else {
                written = savePointCloud(dataSet, fileName.constData(), content, format,
                                         info.useRadialDistances, info.invertZAxis, &reason);
            }
            if (written) {
                if (report) report->written.append(name);
            } else {
                fail(reason);
            }
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
    }
    return result;
}

bool DataPersistence::saveImage(Image image, const char* fileName, Format format, QString* error) {
    const QString name = QString::fromUtf8(fileName ? fileName : "");
    QString reason;
    bool ok = false;
    if (format == TiffGray16 || format == TiffGray8 || format == TiffRgb8) {
        // Built on the first TIFF save and then used by every later call.
        static TiffWriter tiffWriter;
        ok = tiffWriter.saveImage(image, fileName, format, reason);
    } else if (format == PngGray8 || format == PngGray16 || format == PngRgb8) {
        ok = g_pngWriter.saveImage(image, fileName, format, reason);
    } else {
        // Leaves ok false, so the reason takes the same way out as a writer's failure.
        reason = tr("Format %1 is not an image format").arg(static_cast<int>(format));
    }
    if (ok) {
        LogWindow::log(LumenViewer::Info, logSourceFileIO,
                       QStringLiteral("DataPersistence::saveImage"),
                       tr("Saved image to file %1.").arg(name));
    } else if (error) {
        *error = reason;
    } else {
        LogWindow::log(LumenViewer::Error, logSourceFileIO,
                       QStringLiteral("DataPersistence::saveImage"),
                       tr("Failed to save image to file %1: %2").arg(name, reason));
    }
    return ok;
}

bool DataPersistence::savePointCloud(const DepthDataSetPtr& dataSet, const char* fileName,
                                     Content content, Format format, bool useRadialDistances,
                                     bool invertZAxis, QString* error) {
    const QString context = QStringLiteral("DataPersistence::savePointCloud");
    const QString name = QString::fromUtf8(fileName ? fileName : "");
    const auto fail = [&](const QString& reason) {
        if (error) {
            *error = reason;
        } else {
            LogWindow::log(LumenViewer::Error, logSourceFileIO, context,
                           tr("Failed to save point cloud to file %1: %2").arg(name, reason));
        }
        // Returning false lets each early exit be a single return statement.
        return false;
    };
    if (format < PcdBinary || format > PlyText)
        return fail(tr("Format %1 is not a point cloud format").arg(static_cast<int>(format)));
    // These two references keep the arrays alive until the function returns; cloud below only
    // holds raw pointers into them.
    const auto points = dataSet ? dataSet->points() : osg::ref_ptr<osg::Vec3Array>();
    const auto indexMap = dataSet ? dataSet->indexMap() : nullptr;
    if (!points || !indexMap) return fail(tr("There is no point cloud."));
    osg::ref_ptr<osg::Vec4Array> colors;
    if (content == PointCloudColor) {
        colors = dataSet->depthColors(useRadialDistances);
    } else if (content == PointCloudIntensity) {
        colors = dataSet->intensityColors();
    } else {
        // Any other content is written in one uniform light gray, with one colour per point.
        colors = new osg::Vec4Array(points->size());
        for (auto& c : *colors)
            c = osg::Vec4(0.8f, 0.8f, 0.8f, 0.8f);
    }
    CloudSource cloud;
    cloud.width = dataSet->width();
    cloud.height = dataSet->height();
    // The index map is passed only if it has exactly one entry per pixel. The product is taken in
    // size_t, so it does not wrap at 32 bits.
    cloud.indexMap = indexMap->size() == static_cast<std::size_t>(cloud.width) * cloud.height
                         ? indexMap->data()
                         : nullptr;
    cloud.xyz = static_cast<const float*>(points->getDataPointer());
    cloud.pointCount = points->size();
    // A frame whose pixels are all holes has an empty but existing point array. The data set then
    // returns no colours, so the writer gets a null pointer and a colour count of 0.
    cloud.rgba = colors ? static_cast<const float*>(colors->getDataPointer()) : nullptr;
    cloud.colorCount = colors ? colors->size() : 0;
    // The flip travels as a factor, because the points belong to the shared data set and must not
    // be changed here.
    cloud.yzFactor = invertZAxis ? -1.0f : 1.0f;
    std::string reason;
    if (!writePointCloudFile(cloud, format, fileName ? fileName : "", reason))
        return fail(QString::fromStdString(reason));
    LogWindow::log(LumenViewer::Info, logSourceFileIO, context,
                   tr("Saved point cloud to file %1.").arg(name));
    return true;
}
