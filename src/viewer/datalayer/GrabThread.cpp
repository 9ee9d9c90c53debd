#include "datalayer/GrabThread.h"

#include <QCoreApplication>

#include "datalayer/Camera.h"
#include "datalayer/CameraExceptions.h"

GrabThread::GrabThread(Camera* camera, Handler handler)
    : QThread(nullptr), m_camera(camera), m_handler(handler) {}

GrabThread::~GrabThread() {
    m_camera = nullptr;
}

void GrabThread::run() {
    setPriority(QThread::NormalPriority);
    if (!m_camera || !m_camera->helperCamera()) return;
    const QString context = QStringLiteral("GrabThread::run");
    const QString message = QCoreApplication::translate("Camera", "Failed to acquire images.");
    try {
        m_camera->helperCamera()->GrabContinuous(Camera::kGrabBufferCount, Camera::kGrabTimeoutMs,
                                                 m_camera, m_handler);
    } catch (...) {
        // A stop, or a camera gone meanwhile (a restart after a settings save finds it so), ends
        // the grab this way too: neither is a failure of the grab, and the loss has its own
        // report, the removal.
        if (isInterruptionRequested() || m_camera->reportRemovalIfGone()) return;
        postCurrentCameraException(context, message);
    }
}
