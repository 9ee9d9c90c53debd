#pragma once
// Keeps the picked pixel, turns it into the values of the current frame and publishes them to
// the views and the pixel dock. New frames of the open camera re-evaluate the pick; frames
// that arrive faster than the GUI thread evaluates them coalesce to the newest.
#include <QAction>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSize>
#include <cstddef>
#include <mutex>

#include "datalayer/DepthDataSet.h"
#include "views/PickedPointInfo.h"

class PointPickingController : public QObject {
    Q_OBJECT
public:
    explicit PointPickingController(QObject* parent = nullptr);

    [[nodiscard]] QSharedPointer<PickedPointInfo> pickedPointInfo() const { return m_current; }
    // Created on first request; the owner gives it its shortcut.
    QAction* clearPickedPointAction();

    // Mean of the valid distances in the window around (u, v); NaN when it has none.
    [[nodiscard]] static float computeMeanDistance(unsigned u, unsigned v,
                                                   const DepthDataSetPtr& data,
                                                   QSize window = QSize(9, 9));

signals:
    void pickedPointInfoAvailable(PickedPointInfo pixelInfo);
    void pointPickingEnabled(bool enable);
    void pickedPointCleared();

public slots:
    // `camera` emits depthDataAvailable(DepthDataSetPtr) in its grab thread.
    void setCamera(QObject* camera);
    void removeCamera();
    void handlePointPicking(size_t u, size_t v, DepthDataSetPtr depthData);
    // Any thread: keeps the data set as the newest and evaluates once in the GUI thread.
    void setDepthDataSet(DepthDataSetPtr depthData);
    void clearPickedPoint();

private slots:
    void evaluateNewest();

private:
    QSharedPointer<PickedPointInfo> m_current;
    QSize m_meanWindow{9, 9};
    QAction* m_clearAction = nullptr;
    QPointer<QObject> m_camera;
    std::mutex m_newestMutex;
    DepthDataSetPtr m_newest;
    bool m_evaluationPending = false;
};
