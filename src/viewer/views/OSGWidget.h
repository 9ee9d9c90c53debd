#pragma once
// An OpenSceneGraph viewer inside a QOpenGLWidget: one point geometry and one marker geometry
// in a geode, drawn single-threaded from Qt's paint cycle into the widget's framebuffer.
// Qt input becomes OpenSceneGraph events in device pixels, so the scene fills the widget and
// picks hit their points at any device pixel ratio. No exception leaves an input handler.
#include <QOpenGLWidget>
#include <cstddef>
#include <osg/Array>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/StateSet>
#include <osg/ref_ptr>
#include <osgGA/EventQueue>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>

#include "views/EventHandlerCallee.h"
#include "views/OsgView.h"
#include "views/PickEventHandler.h"

class OSGWidget : public QOpenGLWidget, public EventHandlerCallee {
    Q_OBJECT
public:
    explicit OSGWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~OSGWidget() override;

    [[nodiscard]] QSize sizeHint() const override { return {640, 480}; }

    virtual void setPointCloud(DepthDataSetPtr data, osg::ref_ptr<osg::Vec4Array> colors);
    virtual void home();
    virtual void setViewportSize(int width, int height);

    void setPickedPoint(unsigned column, unsigned row);
    void setMarkerColor(const osg::Vec4& color) { m_markerColor = color; }
    [[nodiscard]] osgGA::EventQueue* getEventQueue() const;
    // One white entry per point.
    [[nodiscard]] static osg::ref_ptr<osg::Vec4Array> whiteColors(std::size_t count);

    // EventHandlerCallee
    void onPointPicked(unsigned column, unsigned row) override;
    void requestRedraw() override;
    [[nodiscard]] DepthDataSetPtr currentDepthData() override { return m_current; }

    [[nodiscard]] bool sceneReady() const { return m_sceneReady; }
    [[nodiscard]] bool markerVisible() const { return m_markerVisible; }
    [[nodiscard]] OsgView* view() const { return m_view.get(); }
    [[nodiscard]] osg::Camera* camera() const { return m_camera.get(); }
    [[nodiscard]] osg::StateSet* pointStateSet() const { return m_pointStateSet.get(); }
    [[nodiscard]] bool pointPickingEnabled() const { return m_pickHandler->enabled(); }

signals:
    void pointPicked(size_t u, size_t v, DepthDataSetPtr depthData);

public slots:
    void clearPickedPoint();
    void setPointPickingEnable(bool enable);

protected:
    void paintEvent(QPaintEvent* e) override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void setUpScene(unsigned count);
    void showMarker(bool visible, bool force = false);
    void updateMarker();
    void processEvents();
    // The points of a camera frame lie on its pixel grid: 1 pixel wide in a view larger than
    // that grid they leave gaps that show as a moiré. Until a digit key picks a size, a point
    // is as wide as neighbouring pixels' points typically lie apart in the view, measured at
    // each paint, so it follows resizing and zooming.
    void fitPointSize();
    void setModifiers(Qt::KeyboardModifiers modifiers);
    [[nodiscard]] double scale() const { return devicePixelRatioF(); }
    template <class F>
    void guarded(const char* where, F&& f);

    osg::ref_ptr<osg::Geometry> m_points;
    bool m_sceneReady = false;
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> m_window;
    osg::ref_ptr<osgViewer::CompositeViewer> m_viewer;
    osg::ref_ptr<osg::StateSet> m_pointStateSet;
    osg::ref_ptr<osg::Geometry> m_marker;
    osg::ref_ptr<osg::StateSet> m_markerStateSet;
    osg::ref_ptr<osg::Geode> m_geode;
    osg::ref_ptr<osg::Camera> m_camera;
    osg::ref_ptr<OsgView> m_view;
    osg::Vec4 m_markerColor{1.0f, 1.0f, 1.0f, 1.0f};
    bool m_painting = false;
    osg::ref_ptr<PickEventHandler> m_pickHandler;
    DepthDataSetPtr m_current;
    unsigned m_pickedColumn = ~0u;
    unsigned m_pickedRow = ~0u;
    bool m_markerVisible = false;
    bool m_pointSizeChosen = false;  // by a digit key: no longer fitted to the view
    float m_fittedPointSize = 0.0f;
};
