/*
 * Carries one camera from open to close and moves its frames from the helper to the viewer. open()
 * finds the device by its id, hooks the callbacks and tags the node maps; startContinuousGrab()
 * then runs a GrabThread whose results reach onImageGrabbed(), where they are checked and emitted
 * as depth data. The GUI thread and the grab thread share m_open, m_grabbing and m_removalReported
 * as atomics. The loss checks by timer, grab timeout and failed load all end in onCameraRemoved().
 * close() joins the grab thread before it releases the nodes and closes the device.
 */
#include "datalayer/Camera.h"

#include <cstdint>
#include <list>

#include "GenICam/GCException.h"
#include "base/ErrorHelpers.h"
#include "base/Trace.h"
#include "datalayer/CameraExceptions.h"
#include "datalayer/CriticalTrace.h"
#include "datalayer/DeviceLister.h"
#include "datalayer/FeaturePersistence.h"
#include "datalayer/GrabThread.h"
#include "datalayer/PartCheck.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

using namespace GenTLConsumerHelper;

namespace {

// The radial flag last emitted by any camera of the process.
std::atomic<bool> g_lastRadial{true};

}  // namespace

// The timer is only configured here; it runs from the end of a successful open() until close().
Camera::Camera(const QString& uniqueName) : QObject(nullptr), m_uniqueName(uniqueName) {
    m_lossCheck.setInterval(kLossCheckIntervalMs);
    connect(&m_lossCheck, &QTimer::timeout, this, &Camera::checkDeviceLost);
}

// close() waits for the grab thread, which takes its frames from m_camera, so the helper camera
// may be freed only afterwards.
Camera::~Camera() {
    if (isOpen() || isGrabbing()) close();
    m_camera.reset();
}

bool Camera::isOpen() const {
    return m_camera && m_camera->IsOpen();
}

bool Camera::isGrabbing() const {
    return m_camera && m_grabbing.load();
}

// Not a plain getter: the answer is stored in m_open, and a false one sticks. Later calls return
// false without asking the device, even if it comes back, until open() sets the flag again.
bool Camera::isConnected() {
    if (!m_open.load()) return false;
    const bool present = m_camera && m_camera->IsDevicePresent();
    m_open.store(present);
    return present;
}

GenApi::INodeMap* Camera::getDeviceNodeMap() const {
    return m_camera ? m_camera->RemoteDeviceNodeMap._Ptr : nullptr;
}

GenApi::INodeMap* Camera::getDeviceModuleNodeMap() const {
    return m_camera ? m_camera->DeviceModuleNodeMap._Ptr : nullptr;
}

GenApi::INodeMap* Camera::getDataStreamNodeMap() const {
    return m_camera ? m_camera->DataStreamNodeMap._Ptr : nullptr;
}

std::string Camera::getModelName() const {
    return m_camera ? m_camera->GetDeviceInfo().m_model : std::string("N/A");
}

std::string Camera::getSerialNumber() const {
    return m_camera ? m_camera->GetDeviceInfo().m_serialNumber : std::string("N/A");
}

QString Camera::getDisplayName() const {
    return m_camera ? QString::fromStdString(m_camera->GetDeviceInfo().m_displayName)
                    : QStringLiteral("N/A");
}

ENodeMapType Camera::getNodeMapType(GenApi::INode* node) {
    if (!node) return ENodeMapType::nmtUnknown;
    try {
        GenApi::INodeMap* map = node->GetNodeMap();
        GenApi::INode* root = map ? map->GetNode("Root") : nullptr;
        if (!root) throw LOGICAL_ERROR_EXCEPTION("Node map without a Root node");
        // The tag that open() stored in the Root node's user data, an integer carried in a
        // pointer: 0 for the remote device, 1 for the device module, 2 for the data stream. The
        // cast needs ENodeMapType to number its values the same way; a 3 or a negative value
        // becomes nmtUnknown.
        const auto value = reinterpret_cast<std::intptr_t>(root->GetUserData());
        return value >= 0 && value < 3 ? static_cast<ENodeMapType>(value)
                                       : ENodeMapType::nmtUnknown;
    } catch (...) {
        criticalTrace(QStringLiteral("Failed to get user data"), logSourceCamera);
        return ENodeMapType::nmtUnknown;
    }
}

QString Camera::notFoundMessage() const {
    if (m_uniqueName.isEmpty()) return tr("No camera found.");
    return tr("Camera \"%1\" was not found.")
        .arg(m_displayName.isEmpty() ? m_uniqueName : m_displayName);
}

bool Camera::open() {
    // isConnected() may have cleared m_open while the helper still counts as open. Setting it
    // again makes the next isConnected() ask the device anew instead of returning the stored
    // false.
    if (isOpen()) {
        m_open.store(true);
        return true;
    }
    try {
        // An empty name is no camera's: the cameras present are not asked for it.
        const auto devices =
            m_uniqueName.isEmpty() ? std::list<DeviceInfo>() : VireoCamera::EnumerateDevices();
        const DeviceInfo* match = nullptr;
        for (const DeviceInfo& info : devices)
            if (QString::fromStdString(info.m_id) == m_uniqueName) {
                match = &info;
                break;
            }
        if (!match) {
            // A camera that is unplugged or not yet back on the network: without a word, the
            // user would not know that the Open did anything.
            postError(logSourceCamera, QStringLiteral("Camera::open"), notFoundMessage(),
                      m_uniqueName.isEmpty() ? QString() : tr("Device ID: %1").arg(m_uniqueName),
                      nullptr);
            return false;
        }
        // The not-found message names the camera as the selector shows it.
        m_displayName = shownDeviceName(*match);
        m_camera.reset();
        m_camera = std::make_unique<VireoCamera>();
        m_camera->RegisterRemovalCallback<Camera>(this, &Camera::onCameraRemoved);
        m_camera->Open(*match);

        GenApi::INodeMap* device = getDeviceNodeMap();
        // The feature is optional: without it the callback handle stays 0, which close() reads as
        // nothing to deregister.
        GenApi::CEnumerationPtr rectification = device->GetNode("Rectification");
        if (rectification && GenApi::IsAvailable(rectification))
            m_rectificationCallback = GenApi::Register(rectification->GetNode(), *this,
                                                       &Camera::onRectificationParameterChanged,
                                                       GenApi::cbPostInsideLock);
        const std::pair<GenApi::INodeMap*, std::intptr_t> tags[] = {
            {device, 0}, {getDeviceModuleNodeMap(), 1}, {getDataStreamNodeMap(), 2}};
        for (const auto& [map, tag] : tags)
            if (GenApi::INode* root = map ? map->GetNode("Root") : nullptr)
                root->SetUserData(reinterpret_cast<void*>(tag));
        m_depthMin = device->GetNode("DepthMin");
        m_depthMax = device->GetNode("DepthMax");
        LogWindow::log(LumenViewer::Info, logSourceCamera, QStringLiteral("Camera::open"),
                       tr("Camera opened."));
        // Arms the once-per-open removal report again; a flag left over from the last loss would
        // silence the next one.
        m_removalReported.store(false);
        m_open.store(true);
        // Without the producer's notice a loss is still found by the grab's timeouts and by a
        // grab that fails to start, only not while the camera idles.
        if (!m_camera->WatchDeviceLost())
            GetLazyTraceStructInstance_().camera->info(
                "Camera::open: the producer offers no device-lost event");
        m_lossCheck.start();
        return true;
    } catch (...) {
        // Why the camera refuses (another application controls it, it does not answer) is what
        // the user acts on: it stands in the box's text.
        postCurrentCameraOpenFailure(QStringLiteral("Camera::open"),
                                     tr("Failed to open the camera."));
        return false;
    }
}

void Camera::close() {
    m_lossCheck.stop();
    // Comes before the IsOpen test so that the thread is joined even when the helper no longer
    // reports an open device. After the join no frame handler can read the depth nodes released
    // below.
    if (isGrabbing() || m_grabThread) stopContinuousGrab();
    if (!m_camera || !m_camera->IsOpen()) return;
    // The callback refers to this object and to a node of the open camera, so it goes before
    // Close(). A failure is only traced, and the device is still closed.
    if (m_rectificationCallback) {
        try {
            GenApi::Deregister(m_rectificationCallback);
        } catch (...) {
            criticalTrace(QStringLiteral("Failed to unregister GenApi callback"), logSourceCamera);
        }
        m_rectificationCallback = 0;
    }
    m_depthMin = nullptr;
    m_depthMax = nullptr;
    m_camera->Close();
    m_open.store(false);
    LogWindow::log(LumenViewer::Info, logSourceCamera, QStringLiteral("Camera::close"),
                   tr("Camera closed."));
}

bool Camera::startContinuousGrab() {
    if (m_grabbing.load() && m_grabThread) return true;
    auto* thread = new GrabThread(this, &Camera::onImageGrabbed);
    thread->setObjectName(QStringLiteral("Camera::GrabThread"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A grab that ends by itself clears the state here, in the GUI thread.
    connect(thread, &QThread::finished, this, &Camera::onGrabThreadFinished);
    m_grabThread = thread;
    m_grabbing.store(true);
    thread->start(QThread::InheritPriority);
    LogWindow::log(LumenViewer::Info, logSourceCamera,
                   QStringLiteral("Camera::startContinuousGrab"),
                   tr("Started continuous image acquisition."));
    return true;
}

void Camera::stopContinuousGrab() {
    if (!m_grabbing.load() && !m_grabThread) return;
    if (GrabThread* thread = m_grabThread.data()) {
        // Interruption is requested first, so a result that arrives from now on is dropped at the
        // top of onImageGrabbed() instead of being emitted.
        thread->requestInterruption();
        // Ends the helper's wait for a buffer at once instead of after its timeout.
        try {
            if (m_camera) m_camera->StopGrabbing();
        } catch (...) {
        }
        // Blocks the GUI thread until the grab thread has ended. A blocking queued connection from
        // a grab-thread signal into the GUI thread would deadlock here.
        thread->wait();
    }
    m_grabThread.clear();
    const bool wasGrabbing = m_grabbing.exchange(false);
    if (wasGrabbing)
        LogWindow::log(LumenViewer::Info, logSourceCamera,
                       QStringLiteral("Camera::stopContinuousGrab"),
                       tr("Stopped image acquisition."));
}

// The finished signal is queued to the GUI thread, so it can arrive after stopContinuousGrab()
// cleared m_grabThread or a restart replaced it. The sender then differs from the stored pointer
// and the call is ignored: a requested stop emits no grabEnded, and a new grab keeps its state.
void Camera::onGrabThreadFinished() {
    if (sender() != m_grabThread.data()) return;  // a thread stopped before
    m_grabThread.clear();
    m_grabbing.store(false);
    emit grabEnded(this);
}

// Returns false only when a stop was requested or the device is gone after a timeout. An
// incomplete or inconsistent result is logged and answered with true, the same as a good one.
bool Camera::onImageGrabbed(GrabResult result, std::vector<PartInfo> parts) {
    if (QThread::currentThread()->isInterruptionRequested()) return false;
    const QString context = QStringLiteral("Camera::onImageGrabbed");
    if (result.m_status == GrabTimeout) {
        LogWindow::log(LumenViewer::Warning, logSourceCamera, context,
                       tr("Grab timeout occurred."));
        if (isConnected()) return true;
        // A camera that stops answering (a pulled cable) is a communication error to the
        // producer, not a removed device, so the helper may never report it: the presence check
        // found it gone, and it is reported as removed here, so that the controller closes it.
        if (m_camera) onCameraRemoved(m_camera.get());
        return false;
    }
    if (result.m_status != GrabComplete) {
        LogWindow::log(LumenViewer::Error, logSourceCamera, context,
                       tr("Incomplete image or grab error."));
        return true;
    }
    // Has to pass before the set is built: parts[0] and parts[1] are indexed below without a test
    // of the vector's size.
    if (!PartCheck::checkPartConsistency(parts)) {
        LogWindow::log(LumenViewer::Error, logSourceCamera, context,
                       tr("Consistency check of multi part image failed."));
        return true;
    }
    std::int64_t minimum = kDefaultDepthMin;
    std::int64_t maximum = kDefaultDepthMax;
    if (m_readDepthRange.load()) {
        try {
            minimum = m_depthMin->GetValue(false, false);
            maximum = m_depthMax->GetValue(false, false);
        } catch (...) {
            criticalTrace(tr("Camera::onImageGrabbed: Failed to access DepthMin or DepthMax."),
                          logSourceCamera);
            // After one failure the frames that follow use the defaults 0 and 13325 without
            // another attempt, so the trace gets one line instead of one per frame.
            m_readDepthRange.store(false);
        }
    }
    // parts[0] supplies the float data and the dimensions, parts[1] the 16-bit data. No size is
    // passed for parts[1], so it has to match parts[0].
    DepthDataSetPtr set(new DepthDataSet(static_cast<int>(parts[0].m_width),
                                         static_cast<int>(parts[0].m_height),
                                         static_cast<const std::uint16_t*>(parts[1].m_data),
                                         nullptr, static_cast<const float*>(parts[0].m_data),
                                         static_cast<float>(static_cast<double>(minimum)),
                                         static_cast<float>(static_cast<double>(maximum))));
    emit depthDataAvailable(set);
    return true;
}

void Camera::checkDeviceLost() {
    if (m_camera && m_camera->IsDeviceLost()) onCameraRemoved(m_camera.get());
}

bool Camera::reportRemovalIfGone() {
    if (!m_camera) return false;
    // isConnected(), which queries the device, runs only when no loss is known yet. After a loss
    // already reported the method still returns true, while onCameraRemoved() emits nothing more.
    if (!m_removalReported.load() && !m_camera->IsDeviceLost() && isConnected()) return false;
    onCameraRemoved(m_camera.get());
    return true;
}

void Camera::onCameraRemoved(HelperCamera*) {
    // The timer in the GUI thread and a timeout in the grab thread can get here together; the
    // atomic exchange lets just the first one emit. The signal leaves from whichever thread that
    // is.
    if (m_removalReported.exchange(true)) return;  // once per open
    LogWindow::log(LumenViewer::Warning, logSourceCamera, QStringLiteral("Camera::onCameraRemoved"),
                   tr("Camera has been removed."));
    emit removed(this);
}

bool Camera::radialDistancesInUse() {
    return g_lastRadial.load();
}

void Camera::onRectificationParameterChanged(GenApi::INode* node) {
    try {
        GenApi::CValuePtr value = node;
        const bool radial = std::string(value->ToString(false, false).c_str()) == "Off";
        // The flag is shared by all cameras and starts as true, so a first "Off" emits nothing, a
        // change to another value emits false once, and a second camera with that same setting
        // stays quiet.
        if (g_lastRadial.exchange(radial) != radial) emit useRadialDistances(radial);
    } catch (...) {
        criticalTrace(QStringLiteral("Exception occurred in rectification node callback"),
                      logSourceCamera);
    }
}

void Camera::loadFeatures(const char* fileName) {
    const QString context = QStringLiteral("Camera::loadFeatures");
    const QString file = QString::fromUtf8(fileName ? fileName : "");
    FeaturePersistence::LoadReport report;
    try {
        // The report is passed by reference, so that counts gathered before an exception remain
        // readable in the handler.
        FeaturePersistence::load(fileName, featureNodeMaps(), true, report);
    } catch (...) {
        if (reportRemovalIfGone())
            reportLoadCutShort(file, report);
        else
            postCurrentCameraException(
                context, tr("Failed to read the camera settings from file %1.").arg(file));
        return;
    }
    // The lines a camera refuses as it goes away are no fault of the file either.
    if (report.applied != report.settings && reportRemovalIfGone()) {
        reportLoadCutShort(file, report);
        return;
    }
    // With the camera still there, 7 of 10 settings applied and a problem listed give a warning,
    // and 0 of 10 an error; no problem and the same device give only a log line.
    const QString summary = QString::fromStdString(report.summary(fileName ? fileName : ""));
    // Settings were applied: the report says which were not, and from which camera the
    // file comes when it is another; it is a failure only when none was taken.
    if (report.problems.empty() && !report.otherDevice())
        LogWindow::log(LumenViewer::Info, logSourceFileIO, context, summary);
    else if (report.applied == 0)
        postError(logSourceFileIO, context, summary, QString(), nullptr);
    else
        postWarning(logSourceFileIO, context, summary, QString(), nullptr);
}

// The camera is gone, not the file at fault: the user hears which settings the camera took
// before it stopped answering, as those are what it holds now.
void Camera::reportLoadCutShort(const QString& fileName,
                                const FeaturePersistence::LoadReport& report) {
    QString message =
        report.applied == 0
            ? tr("The camera stopped answering while the settings from file %1 were loaded; "
                 "none of them was applied.")
                  .arg(fileName)
            : tr("The camera stopped answering while the settings from file %1 were loaded; "
                 "%2 of %3 settings were applied before it did.")
                  .arg(fileName)
                  .arg(report.applied)
                  .arg(report.settings);
    const std::string applied = report.appliedList();
    if (!applied.empty()) message += QLatin1Char('\n') + QString::fromStdString(applied).trimmed();
    postError(logSourceCamera, QStringLiteral("Camera::loadFeatures"), message, QString(), nullptr);
}

std::vector<GenApi::INodeMap*> Camera::featureNodeMaps() const {
    return {getDeviceNodeMap(), getDataStreamNodeMap(), getDeviceModuleNodeMap()};
}

bool Camera::saveFeatures(const char* fileName, QString& error) {
    try {
        FeaturePersistence::save(fileName, featureNodeMaps());
        LogWindow::log(LumenViewer::Info, logSourceFileIO, QStringLiteral("Camera::saveFeatures"),
                       tr("Saved the camera settings to file %1.")
                           .arg(QString::fromUtf8(fileName ? fileName : "")));
        return true;
    } catch (const GenICam::GenericException& e) {
        error = exceptionText(e);
    } catch (const std::exception& e) {
        error = exceptionText(e);
    } catch (...) {
        error = tr("Unknown error.");
    }
    return false;
}

// Turns a failure of the silent variant into a posted error, with the reason as its details.
void Camera::saveFeatures(const char* fileName) {
    QString error;
    if (!saveFeatures(fileName, error))
        postError(logSourceFileIO, QStringLiteral("Camera::saveFeatures"),
                  tr("Failed to save the camera settings to file %1.")
                      .arg(QString::fromUtf8(fileName ? fileName : "")),
                  error, nullptr);
}
