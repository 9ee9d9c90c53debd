#pragma once
// The 3D view: the valid points of each frame as a coloured cloud. The conversion builds the
// colours on the pool; the GUI thread hands points and colours to the OpenSceneGraph widget.
#include <mutex>
#include <osg/Array>
#include <osg/ref_ptr>

#include "views/ViewBase.h"

class OSGWidget;

class PointCloudView : public ViewBase {
    Q_OBJECT
public:
    enum ColorMode { Intensity = 1, DistanceRadial = 2, DistanceZ = 3 };

    explicit PointCloudView(int colorMode, QWidget* parent = nullptr);
    ~PointCloudView() override;

    [[nodiscard]] int colorMode() const { return m_colorMode; }
    [[nodiscard]] OSGWidget* osgWidget() const { return m_widget; }

public slots:
    void setPickedPointInfo(PickedPointInfo info) override;
    void enablePointPicking(bool enable) override;
    void clearPickedPoint() override;

protected:
    void convertDepthData(DepthDataSetPtr data) override;
    [[nodiscard]] QString logSource() const override;

protected slots:
    void doUpdate(DepthDataSetPtr data) override;

private:
    const int m_colorMode;
    OSGWidget* m_widget;
    osg::ref_ptr<osg::Vec4Array> m_colors;
    std::recursive_mutex m_lock;
};
