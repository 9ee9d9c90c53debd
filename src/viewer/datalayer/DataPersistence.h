#pragma once
// Writes one data set to files: per selected content an image (TIFF, PNG) or a point cloud
// (PCD, PLY). Every file is written completely or not at all (SafeFileWriter); a failure
// makes the result false without stopping the other contents. A caller that takes the report
// gets each failure with its reason and tells the user itself; without one, each failure is
// logged with the file name.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "datalayer/DepthDataSet.h"
#include "datalayer/FileSaveInfo.h"
#include "datalayer/Image.h"

class DataPersistence {
public:
    enum Content {
        PointCloudColor = 1,
        PointCloudIntensity = 2,
        RangeMapGray = 4,
        RangeMapColor = 8,
        ImageIntensity = 16,
        ImageConfidence = 32,
        DeviceSettings = 64,
    };
    // Stored in the user's settings: the values are fixed.
    enum Format : int {
        TiffGray16 = 0,
        TiffGray8 = 1,
        PngGray8 = 2,
        PngGray16 = 3,
        TiffRgb8 = 4,
        PngRgb8 = 5,
        PcdBinary = 6,
        PcdText = 7,
        PlyBinary = 8,
        PlyText = 9,
        FeatureFile = 10,
    };

    static const QMap<int, QString> contentNames;
    static const QList<int> allContents;

    // What one save did: the files written, and each file not written with its reason.
    struct Failure {
        QString fileName;
        QString reason;
    };
    struct Report {
        QStringList written;
        QList<Failure> failures;
    };

    [[nodiscard]] static bool save(const DepthDataSetPtr& dataSet, const FileSaveInfo& info,
                                   Report* report = nullptr);
    // These fill `error` with the reason of a failure; with no `error` they log it.
    [[nodiscard]] static bool saveImage(Image image, const char* fileName, Format format,
                                        QString* error = nullptr);
    [[nodiscard]] static bool savePointCloud(const DepthDataSetPtr& dataSet, const char* fileName,
                                             Content content, Format format,
                                             bool useRadialDistances, bool invertZAxis,
                                             QString* error = nullptr);
    // The image a content is saved as in the format `info` gives it: the range map in gray
    // values has 16 bits in a 16-bit format, 8 bits otherwise.
    [[nodiscard]] static Image imageForContent(const DepthDataSetPtr& dataSet, Content content,
                                               const FileSaveInfo& info);
    [[nodiscard]] static QString contentName(Content content);
    [[nodiscard]] static QString extension(Format format);
    [[nodiscard]] static QString label(Format format);
};
