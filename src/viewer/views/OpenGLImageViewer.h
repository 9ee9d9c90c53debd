#pragma once
// Draws one Image scaled into the widget, with the picked-pixel marker on top. 8-bit and RGB
// pictures are drawn straight from the Image's pixel memory (the kept copy holds it alive);
// 16-bit gray is reduced to its high byte.
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRect>
#include <cstddef>

#include "datalayer/DepthDataSet.h"
#include "datalayer/Image.h"

class OpenGLImageViewer : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit OpenGLImageViewer(QWidget* parent = nullptr);

    void setPickedPoint(int column, int row);
    [[nodiscard]] int imageWidth() const { return m_image.width(); }
    [[nodiscard]] int imageHeight() const { return m_image.height(); }
    [[nodiscard]] QPoint pickedPoint() const { return {m_pickedColumn, m_pickedRow}; }
    // The marker drawn last (empty before the first one).
    [[nodiscard]] QRect markerRect() const { return m_marker; }
    [[nodiscard]] const QImage& drawnImage() const { return m_qimage; }

public slots:
    void setImage(Image image);
    void erasepickedPoint();

signals:
    void pointPicked(size_t u, size_t v, DepthDataSetPtr depthData);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void draw(int w, int h);

    Image m_image;
    QImage m_qimage;
    bool m_wrapsImage = false;
    QRect m_marker;
    int m_pickedColumn = -1;
    int m_pickedRow = -1;
};
