/*
 * Holds one pick and keeps its values in step with the frames. handlePointPicking() reads a pixel,
 * stores the result in m_current and emits it; a frame gets there through setDepthDataSet() and a
 * queued evaluateNewest(), which repeats the stored pick on the new data. m_newestMutex guards the
 * newest frame and the pending flag, but not m_current, which therefore belongs to the
 * controller's own thread.
 */
#include "views/PointPickingController.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>

#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"

PointPickingController::PointPickingController(QObject* parent) : QObject(parent) {}

QAction* PointPickingController::clearPickedPointAction() {
    if (!m_clearAction) {
        m_clearAction = new QAction(this);
        connect(m_clearAction, &QAction::triggered, this,
                &PointPickingController::clearPickedPoint);
    }
    return m_clearAction;
}

// The old camera is disconnected first, so frames come from one at most, and null just
// disconnects. The strings are what Qt's SIGNAL and SLOT macros produce, with 2 for a signal and 1
// for a slot.
void PointPickingController::setCamera(QObject* camera) {
    removeCamera();
    if (!camera) return;
    m_camera = camera;
    // Direct: the grab thread only stores the newest data set; the evaluation is queued.
    connect(camera, "2depthDataAvailable(DepthDataSetPtr)", this,
            "1setDepthDataSet(DepthDataSetPtr)", Qt::DirectConnection);
}

void PointPickingController::removeCamera() {
    if (!m_camera) return;
    disconnect(m_camera.data(), "2depthDataAvailable(DepthDataSetPtr)", this,
               "1setDepthDataSet(DepthDataSetPtr)");
    m_camera.clear();
}

float PointPickingController::computeMeanDistance(unsigned u, unsigned v,
                                                  const DepthDataSetPtr& data, QSize window) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    if (!data || !data->points() || data->width() == 0 || data->height() == 0) return nan;
    // Half sizes round down: 9 gives 4, so the window runs from u - 4 to u + 4. Clamping cuts it
    // at the image edge: in a large image u = 2, v = 0 leaves columns 0 to 6 and rows 0 to 4, 35
    // pixels, less one for each NaN distance.
    const long long halfW = window.width() >> 1, halfH = window.height() >> 1;
    const long long maxC = static_cast<long long>(data->width()) - 1;
    const long long maxR = static_cast<long long>(data->height()) - 1;
    const long long c0 = std::clamp<long long>(static_cast<long long>(u) - halfW, 0, maxC);
    const long long c1 = std::clamp<long long>(static_cast<long long>(u) + halfW, 0, maxC);
    const long long r0 = std::clamp<long long>(static_cast<long long>(v) - halfH, 0, maxR);
    const long long r1 = std::clamp<long long>(static_cast<long long>(v) + halfH, 0, maxR);
    long long count = (r1 - r0 + 1) * (c1 - c0 + 1);
    float sum = 0.0f;
    for (long long c = c0; c <= c1; ++c)
        for (long long r = r0; r <= r1; ++r) {
            const float d = data->distance(static_cast<unsigned>(c), static_cast<unsigned>(r));
            if (std::isnan(d))
                --count;
            else
                sum += d;
        }
    return count > 0 ? sum / static_cast<float>(count) : nan;
}

void PointPickingController::handlePointPicking(size_t u, size_t v, DepthDataSetPtr data) {
    try {
        // A later frame can be smaller than the one picked in; the stored pick then stays
        // unchanged.
        if (!data || !data->points() || u >= data->width() || v >= data->height()) return;
        const auto c = static_cast<unsigned>(u), r = static_cast<unsigned>(v);
        const osg::Vec3f p = data->point(c, r);
        m_current = QSharedPointer<PickedPointInfo>::create(
            static_cast<int>(c), static_cast<int>(r), p.x(), p.y(), p.z(), data->intensity(c, r),
            data->confidence(c, r), data->distance(c, r),
            computeMeanDistance(c, r, data, m_meanWindow));
        emit pickedPointInfoAvailable(*m_current);
    } catch (...) {
        criticalTrace(
            QCoreApplication::translate("PointPickingController", "Handling Pointpicking failed!"),
            logSource3DView);
    }
}

void PointPickingController::setDepthDataSet(DepthDataSetPtr data) {
    std::lock_guard<std::mutex> lock(m_newestMutex);
    m_newest = std::move(data);
    // The queued evaluation takes whatever is newest when it runs: of three frames arriving before
    // it, it sees the third.
    if (m_evaluationPending) return;
    m_evaluationPending = true;
    QMetaObject::invokeMethod(this, "evaluateNewest", Qt::QueuedConnection);
}

void PointPickingController::evaluateNewest() {
    DepthDataSetPtr data;
    {
        std::lock_guard<std::mutex> lock(m_newestMutex);
        data = std::move(m_newest);
        m_newest.reset();
        // Cleared under the lock that takes the data, so a later frame queues its own evaluation.
        // The evaluation runs unlocked and does not hold up the grab thread.
        m_evaluationPending = false;
    }
    if (m_current && data) handlePointPicking(m_current->column(), m_current->row(), data);
}

void PointPickingController::clearPickedPoint() {
    // Without a stored pick, evaluateNewest() drops new frames unevaluated.
    m_current.reset();
    emit pickedPointCleared();
}
