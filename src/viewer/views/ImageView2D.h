#pragma once
// A 2D view of one picture per frame: converts on the pool, shows the picture in an OpenGL
// widget inside a scroll area, zooms by wheel and double click, and reports the pixel under a
// left click. Every zoom operation on a picture without pixels, or with a fit zoom of 0 (a
// minimised window), does nothing.
#include <QSize>
#include <mutex>

#include "datalayer/Image.h"
#include "views/ViewBase.h"

class OpenGLImageViewer;
class ScrollAreaNoMouseWheel;
class MouseWheelIgnorer;

class ImageView2D : public ViewBase {
    Q_OBJECT
public:
    explicit ImageView2D(QWidget* parent = nullptr);
    ~ImageView2D() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] double zoom() const { return m_zoom; }
    [[nodiscard]] bool fitsWindow() const { return m_fit; }
    [[nodiscard]] OpenGLImageViewer* imageViewer() const { return m_viewer; }
    [[nodiscard]] ScrollAreaNoMouseWheel* scrollArea() const { return m_scrollArea; }
    // The picture's width and height, read under the view's lock.
    [[nodiscard]] QSize pictureSize() const;
    [[nodiscard]] double maximumZoom() const;
    [[nodiscard]] double fitZoom() const;
    void setMarkerPixel(int column, int row);

    // Zoom steps from z (a positive zoom factor).
    [[nodiscard]] static double stepIn(double z);
    [[nodiscard]] static double stepOut(double z);

signals:
    void zoomChanged(double zoom);

public slots:
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void zoom100();
    void scale(double factor);
    void setZoom(double zoom);
    void setPickedPointInfo(PickedPointInfo info) override;
    void enablePointPicking(bool enable) override;
    void clearPickedPoint() override;

protected:
    void storePicture(const Image& picture);
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

protected slots:
    void doUpdate(DepthDataSetPtr data) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    [[nodiscard]] double fitZoomFor(QSize picture) const;

    mutable std::recursive_mutex m_lock;
    Image m_picture;
    DepthDataSetPtr m_current;
    OpenGLImageViewer* m_viewer = nullptr;
    ScrollAreaNoMouseWheel* m_scrollArea = nullptr;
    MouseWheelIgnorer* m_wheelIgnorer = nullptr;
    double m_zoom = 1.0;
    bool m_fit = true;
    bool m_picking = true;
};
