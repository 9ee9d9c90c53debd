#pragma once
// The point library's own reading of a saved point cloud: the cloud the viewer saves for a data
// set, built as a Point Cloud Library cloud, and that library's writer for each point-cloud
// format. The data layer writes these files itself; its bytes are checked against these, and the
// save benchmark times them as its peer.

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <limits>
#include <string>

#include "datalayer/DataPersistence.h"
#include "datalayer/DepthDataSet.h"

namespace rgtest {

// Every pixel in row order, NaN and black where nothing was measured, y and z negated on
// request (the save dialog's default), colours as bytes.
inline pcl::PointCloud<pcl::PointXYZRGB> libraryCloud(const DepthDataSetPtr& set,
                                                      DataPersistence::Content content,
                                                      bool invert) {
    pcl::PointCloud<pcl::PointXYZRGB> cloud;
    cloud.width = set->width();
    cloud.height = set->height();
    cloud.is_dense = false;
    cloud.sensor_origin_ = Eigen::Vector4f(0, 0, 0, 0);
    cloud.sensor_orientation_ = Eigen::Quaternionf(0, -1, 0, 0);
    const auto points = set->points();
    const auto colors = content == DataPersistence::PointCloudColor ? set->depthColors(false)
                                                                    : set->intensityColors();
    const auto map = set->indexMap();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float factor = invert ? -1.0f : 1.0f;
    cloud.points.resize(map->size());
    auto byte = [](float v) {
        const float scaled = v * 255.0f;
        return static_cast<std::uint8_t>(scaled > 0.0f ? (scaled < 255.0f ? scaled : 255.0f)
                                                       : 0.0f);
    };
    for (std::size_t i = 0; i < map->size(); ++i) {
        pcl::PointXYZRGB& p = cloud.points[i];
        p.x = p.y = p.z = nan;
        p.r = p.g = p.b = 0;
        p.a = 255;
        const std::uint32_t k = (*map)[i];
        if (k == DepthDataSet::kNoPoint) continue;
        p.x = (*points)[k].x();
        p.y = (*points)[k].y() * factor;
        p.z = (*points)[k].z() * factor;
        p.r = byte((*colors)[k].r());
        p.g = byte((*colors)[k].g());
        p.b = byte((*colors)[k].b());
    }
    return cloud;
}

// The library's writer of `format` (a point-cloud format); its result, -1 for any other format.
inline int libraryWrite(const std::string& path, const pcl::PointCloud<pcl::PointXYZRGB>& cloud,
                        DataPersistence::Format format) {
    switch (format) {
        case DataPersistence::PcdBinary:
            return pcl::PCDWriter().writeBinary(path, cloud);
        case DataPersistence::PcdText:
            return pcl::PCDWriter().writeASCII(path, cloud, 8);
        case DataPersistence::PlyBinary:
            return pcl::PLYWriter().write(path, cloud, true, false);
        case DataPersistence::PlyText:
            return pcl::PLYWriter().write(path, cloud, false, false);
        default:
            return -1;
    }
}

}  // namespace rgtest
