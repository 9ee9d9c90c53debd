/*
 * Owns a single Camera and drives it from selection through opening, configuring and grabbing to
 * closing and deletion. setCameraId replaces the object and opens it; openCamera then configures
 * it, announces it and starts the grab. Each step ends in a signal, and the controller listens to
 * its own signals to refresh the actions. The actions are computed from what the camera itself
 * reports, so a signal must follow the change it tells of. Closing keeps the object for a later
 * open; only discardCamera deletes it.
 */
#include "app/CameraController.h"

#include <new>

#include "datalayer/Camera.h"
#include "datalayer/CameraExceptions.h"
#include "logging/LogSources.h"

using namespace GenApi;

CameraController& CameraController::instance() {
    static CameraController controller;
    return controller;
}

// Connected first, so on a direct emit the actions are already up to date when slots connected
// later run. A new signal that changes the camera's state needs a line here too.
CameraController::CameraController() {
    connect(this, &CameraController::cameraChanged, this, &CameraController::updateActions);
    connect(this, &CameraController::cameraConnected, this, &CameraController::updateActions);
    connect(this, &CameraController::cameraDisconnected, this, &CameraController::updateActions);
    connect(this, &CameraController::grabStarted, this, &CameraController::updateActions);
    connect(this, &CameraController::grabStopped, this, &CameraController::updateActions);
}

CameraController::~CameraController() {
    discardCamera();
}

bool CameraController::isCameraOpen() const {
    return m_camera && m_camera->isOpen();
}

bool CameraController::isGrabbing() const {
    return m_camera && m_camera->isGrabbing();
}

// The reference lets the member be filled on first use. It is set before updateActions runs, which
// skips actions that are still null, so a new action starts with the right enabled state. The
// overload below differs only in the slot's return type, as the two member pointer types do not
// convert into each other.
QAction* CameraController::makeAction(QAction*& action, bool (CameraController::*slot)()) {
    if (!action) {
        action = new QAction(this);
        connect(action, &QAction::triggered, this, slot);
        updateActions();
    }
    return action;
}

QAction* CameraController::makeAction(QAction*& action, void (CameraController::*slot)()) {
    if (!action) {
        action = new QAction(this);
        connect(action, &QAction::triggered, this, slot);
        updateActions();
    }
    return action;
}

QAction* CameraController::openCameraAction() {
    return makeAction(m_openAction, &CameraController::openCamera);
}
QAction* CameraController::closeCameraAction() {
    return makeAction(m_closeAction, &CameraController::closeCamera);
}
QAction* CameraController::startContinuousGrabAction() {
    return makeAction(m_startAction, &CameraController::startContinuousGrab);
}
QAction* CameraController::stopContinuousGrabAction() {
    return makeAction(m_stopAction, &CameraController::stopContinuousGrab);
}

// Without a camera everything is off, whatever the other two arguments say. An open camera that is
// not grabbing, (true, true, false), gives open off, close on, start on and stop off.
CameraController::ActionStates CameraController::actionStates(bool hasCamera, bool open,
                                                              bool grabbing) {
    open = hasCamera && open;
    grabbing = hasCamera && grabbing;
    return {hasCamera && !open, open, open && !grabbing, grabbing};
}

void CameraController::updateActions() {
    const ActionStates states = actionStates(m_camera != nullptr, isCameraOpen(), isGrabbing());
    if (m_openAction) m_openAction->setEnabled(states.open);
    if (m_closeAction) m_closeAction->setEnabled(states.close);
    if (m_startAction) m_startAction->setEnabled(states.start);
    if (m_stopAction) m_stopAction->setEnabled(states.stop);
}

// The same name with a closed camera does not return early: the old object is discarded and a new
// one made. m_camera and m_cameraId are both set before cameraChanged goes out, so its receivers
// find the new camera in place.
void CameraController::setCameraId(const QString& strUniqueName) {
    if (m_camera && m_cameraId == strUniqueName && m_camera->isOpen()) return;
    if (m_camera) discardCamera();
    m_camera = new Camera(strUniqueName);
    m_cameraId = strUniqueName;
    emit cameraChanged(m_camera);
    // An empty selection ("No camera found.") has nothing to open until the user asks: an
    // Open then looks for cameras again.
    if (!strUniqueName.isEmpty()) openCamera();
}

bool CameraController::openCamera() {
    if (!m_camera) return false;
    if (m_cameraId.isEmpty()) return openAfterRescan();
    if (!m_camera->open()) return false;
    // One connection however often the camera is opened again: a removal closes it once.
    connect(m_camera, &Camera::removed, this, &CameraController::closeCamera,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    // A grab that fails ends by itself: the actions return to a stopped camera.
    connect(m_camera, &Camera::grabEnded, this, &CameraController::grabStopped,
            Qt::UniqueConnection);
    // Runs before the grab starts, because the pixel format has to be settled before frames flow.
    // A failure here is only reported: the camera stays open and the grab is still tried. The
    // answer of openCamera tells of the opening, not of the grab.
    configureInitially();
    emit cameraConnected(m_camera);
    startContinuousGrab();
    return true;
}

// The rescan chooses the first camera found, which opens in setCameraId as at a start; a
// camera found that fails to open has said why. Only when none is found is the user told so,
// by the open of the camera with no name.
bool CameraController::openAfterRescan() {
    emit rescanRequested();
    // Directly connected slots have finished when the emit returns, and setCameraId may have
    // deleted the old camera by then. Both members are therefore read afresh, and no Camera
    // pointer may be kept across the emit.
    if (isCameraOpen()) return true;
    if (!m_camera || !m_cameraId.isEmpty()) return false;
    return m_camera->open();
}

// ComponentEnable acts on the component that ComponentSelector currently names, so each enable
// must follow its own selection, and PixelFormat is written while Range is selected. The selector
// ends on Range again. Read-only access is imposed last, since the writes above would fail after
// it. A node that is absent or of another type comes out of the dynamic_cast as null.
void CameraController::configureNodeMap(INodeMap* map) {
    if (!map) return;
    auto* selector = dynamic_cast<IEnumeration*>(map->GetNode("ComponentSelector"));
    auto* enable = dynamic_cast<IBoolean*>(map->GetNode("ComponentEnable"));
    auto* pixelFormat = dynamic_cast<IEnumeration*>(map->GetNode("PixelFormat"));
    if (!selector || !enable) return;
    selector->FromString("Range", true);
    enable->SetValue(true, true);
    if (!pixelFormat) throw LOGICAL_ERROR_EXCEPTION("Node PixelFormat is missing");
    pixelFormat->FromString("Coord3D_ABC32f", true);
    selector->FromString("Intensity", true);
    enable->SetValue(true, true);
    selector->FromString("Confidence", true);
    enable->SetValue(true, true);
    selector->FromString("Range", true);
    enable->GetNode()->ImposeAccessMode(RO);
    pixelFormat->GetNode()->ImposeAccessMode(RO);
}

void CameraController::configureInitially() {
    if (!m_camera) return;
    const QString context = QStringLiteral("CameraController::configureInitially");
    const QString message = tr("Failed to apply initial camera configuration");
    try {
        configureNodeMap(m_camera->getDeviceNodeMap());
    } catch (...) {
        // Must be called inside the handler, where the exception is still the current one. Nothing
        // propagates to openCamera, which goes on.
        postCurrentCameraException(context, message);
    }
}

// The first signal goes out while the camera is still open, for receivers that need it once more;
// the second after it has closed.
void CameraController::closeCamera() {
    if (!m_camera) return;
    emit cameraToBeDisconnected(m_camera);
    m_camera->close();
    emit cameraDisconnected(m_camera);
}

// Receivers get the null camera while the old object still exists, so that they can disconnect
// from it before the delete.
void CameraController::discardCamera() {
    if (isCameraOpen()) closeCamera();
    if (!m_camera) return;
    emit cameraChanged(nullptr);
    delete m_camera;
    m_camera = nullptr;
    m_cameraId.clear();
}

void CameraController::shutDown() {
    discardCamera();
}

bool CameraController::startContinuousGrab() {
    if (!m_camera) return false;
    const bool started = m_camera->startContinuousGrab();
    emit grabStarted(m_camera);
    return started;
}

void CameraController::stopContinuousGrab() {
    if (!m_camera) return;
    // Stopped before the signal, because updateActions asks the camera whether it is grabbing.
    m_camera->stopContinuousGrab();
    emit grabStopped(m_camera);
}
