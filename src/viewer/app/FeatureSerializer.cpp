/*
 * Loads and saves the camera's settings as feature files. The overloads without arguments show a
 * file dialog, remember its folder and state, and pass the chosen name to the overload that does
 * the work. Loading and writing need an open camera, pause a running grab and announce their start
 * and finish by signals. Load and save failures are reported to the user, while writeFeatures
 * hands its error text back to its caller. The two actions follow the camera: updateActions
 * enables them while it is open.
 */
#include "app/FeatureSerializer.h"

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <new>

#include "app/CameraController.h"
#include "app/SafeFileName.h"
#include "base/ErrorHelpers.h"
#include "datalayer/Camera.h"
#include "datalayer/FeaturePersistence.h"
#include "logging/LogSources.h"

const QString FeatureSerializer::featureFileFilter =
    QStringLiteral("Lumen Feature Stream (*%1);;All files (*)")
        .arg(FeatureSerializer::featureFileExtension);

namespace {
QString defaultFolder() {
    const QStringList folders =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return folders.isEmpty() ? QString() : folders.first();
}

// Stops grabbing for the lifetime of the object and starts it again afterwards when it ran,
// unless the camera has closed or been reported removed meanwhile: a grab on a camera that is
// gone would only start to be stopped again when the removal closes it.
class GrabPause {
public:
    // The state is noted before the stop; afterwards isGrabbing could no longer tell whether there
    // is a grab to start again.
    GrabPause() : m_wasGrabbing(CameraController::instance().isGrabbing()) {
        if (m_wasGrabbing) CameraController::instance().stopContinuousGrab();
    }
    void resume() {
        CameraController& controller = CameraController::instance();
        // The order matters: the camera is asked whether it was removed only after the controller
        // has confirmed that one is open.
        if (m_wasGrabbing && controller.isCameraOpen() && !controller.camera()->isRemoved())
            controller.startContinuousGrab();
        // Makes a second call do nothing, so an explicit resume followed by the destructor starts
        // the grab at most once.
        m_wasGrabbing = false;
    }
    ~GrabPause() { resume(); }
    // A copy would carry the same flag and start the grab a second time, so copying is ruled out.
    GrabPause(const GrabPause&) = delete;
    GrabPause& operator=(const GrabPause&) = delete;

private:
    bool m_wasGrabbing;
};
}  // namespace

FeatureSerializer& FeatureSerializer::instance() {
    // The lambda runs on the first call only, so the signals are connected once. The object is
    // never deleted, which keeps it out of the destruction of static objects at exit.
    static FeatureSerializer* serializer = [] {
        auto* s = new FeatureSerializer(nullptr);
        connect(&CameraController::instance(), &CameraController::cameraConnected, s,
                &FeatureSerializer::updateActions);
        connect(&CameraController::instance(), &CameraController::cameraDisconnected, s,
                &FeatureSerializer::updateActions);
        return s;
    }();
    return *serializer;
}

FeatureSerializer::FeatureSerializer(QWidget* parentWidget) : m_parentWidget(parentWidget) {}

// Creates the action on the first call and returns the same one afterwards. It starts disabled;
// updateActions sets its state and skips an action that nobody has asked for yet.
QAction* FeatureSerializer::loadAction() {
    if (!m_loadAction) {
        m_loadAction = new QAction(this);
        m_loadAction->setEnabled(false);
        // The empty overload list picks the slot that opens the dialog, not the one that takes a
        // file name.
        connect(m_loadAction, &QAction::triggered, this,
                qOverload<>(&FeatureSerializer::loadFeatures));
    }
    return m_loadAction;
}

QAction* FeatureSerializer::saveAction() {
    if (!m_saveAction) {
        m_saveAction = new QAction(this);
        m_saveAction->setEnabled(false);
        connect(m_saveAction, &QAction::triggered, this,
                qOverload<>(&FeatureSerializer::saveFeatures));
    }
    return m_saveAction;
}

// Joins model and serial number with an underscore: A100 and 123 give A100_123 plus the extension,
// provided safeFileNamePart leaves both unchanged. A serial number with a slash is left out,
// underscore included.
QString FeatureSerializer::proposedFileName(const QString& modelName, const QString& serialNumber) {
    QString name = safeFileNamePart(modelName);
    if (!serialNumber.contains(QLatin1Char('/')))
        name += QLatin1Char('_') + safeFileNamePart(serialNumber);
    return name + featureFileExtension;
}

// Removes the old camera first, so passing null leaves none set and both actions disabled. The
// pointer is borrowed: cameraOpen dereferences it, so removeCamera has to be called before the
// camera is destroyed.
void FeatureSerializer::setCamera(Camera* camera) {
    removeCamera();
    if (!camera) return;
    m_camera = camera;
    updateActions();
}

void FeatureSerializer::removeCamera() {
    if (!m_camera) return;
    m_camera = nullptr;
    updateActions();
}

bool FeatureSerializer::cameraOpen() const {
    return m_camera && m_camera->isOpen();
}

void FeatureSerializer::updateActions() {
    const bool enabled = cameraOpen();
    if (m_saveAction) m_saveAction->setEnabled(enabled);
    if (m_loadAction) m_loadAction->setEnabled(enabled);
}

// Runs the work and turns an exception into a message, so the caller carries on after a failure.
// The order of the handlers counts: the GenICam allocation and cast errors derive from
// GenericException, and std::bad_alloc from std::exception, so a base class placed first would
// catch them and their own handlers would never run.
template <class F>
void FeatureSerializer::guarded(const QString& context, const QString& message, F&& work) {
    try {
        work();
    } catch (const GenICam::BadAllocException& e) {
        postException(logSourceApplication, e, context, message, true, nullptr);
    } catch (const GenICam::DynamicCastException& e) {
        postException(logSourceApplication, e, context, message, true, nullptr);
    } catch (const GenICam::GenericException& e) {
        postException(logSourceApplication, e, context, message, false, nullptr);
    } catch (const std::bad_alloc& e) {
        postException(logSourceApplication, e, context, message, true, nullptr);
    } catch (const std::exception& e) {
        postException(logSourceApplication, e, context, message, false, nullptr);
    } catch (...) {
        showUnexpectedExceptionMessage(context, message, nullptr);
    }
}

void FeatureSerializer::loadFeatures() {
    QSettings settings;
    settings.beginGroup(settingsGroup);
    QFileDialog dialog(m_parentWidget);
    dialog.setNameFilter(featureFileFilter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(settings.value(QStringLiteral("Folder"), defaultFolder()).toString());
    dialog.restoreState(settings.value(QStringLiteral("FileLoadDlg")).toByteArray());
    if (dialog.exec() != QDialog::Accepted) return;
    // Written only after the user has accepted; a cancelled dialog leaves the remembered folder
    // and state as they were.
    settings.setValue(QStringLiteral("FileLoadDlg"), dialog.saveState());
    settings.setValue(QStringLiteral("Folder"), dialog.directory().absolutePath());
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) loadFeatures(files.first());
}

void FeatureSerializer::loadFeatures(const QString& fileName) {
    if (!cameraOpen()) {
        reportCameraClosed(QStringLiteral("FeatureSerializer::loadFeatures"),
                           tr("The camera was closed: no settings were loaded from file %1.")
                               .arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    // A file refused whatever the camera is refused before the grab stops for it.
    try {
        FeaturePersistence::check(fileName.toUtf8().constData());
    } catch (const GenICam::GenericException& e) {
        reportRefusedFile(fileName, exceptionText(e));
        return;
    } catch (const std::exception& e) {
        reportRefusedFile(fileName, exceptionText(e));
        return;
    }
    // From here on the finish is announced even when loading fails, because guarded lets no
    // exception through. A listener that reacts to the start can count on the finish.
    emit featureStreamLoadStarted();
    GrabPause pause;
    guarded(QStringLiteral("FeatureSerializer::loadFeatures"),
            tr("Failed to load the camera feature file %1.").arg(fileName),
            [&] { m_camera->loadFeatures(fileName.toUtf8().constData()); });
    emit featureStreamLoadFinished();
    emit nodeMapRefreshRequest();
    // Called by hand so that the grab starts after both signals have been sent, not before. The
    // destructor then finds nothing left to do; it matters when the function is left early by an
    // exception.
    pause.resume();
}

void FeatureSerializer::saveFeatures() {
    if (!cameraOpen()) return;
    QSettings settings;
    settings.beginGroup(settingsGroup);
    QFileDialog dialog(m_parentWidget);
    dialog.setDirectory(settings.value(QStringLiteral("Folder"), defaultFolder()).toString());
    dialog.restoreState(settings.value(QStringLiteral("FileSaveDlg")).toByteArray());
    dialog.setNameFilter(featureFileFilter);
    dialog.setFileMode(QFileDialog::AnyFile);
    // mid(1) drops the extension's leading dot; the suffix is added when the user types a name
    // without one.
    dialog.setDefaultSuffix(featureFileExtension.mid(1));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(proposedFileName(QString::fromStdString(m_camera->getModelName()),
                                       QString::fromStdString(m_camera->getSerialNumber())));
    // The dialog runs its own event loop, so the camera can close while it is shown. The overload
    // with a file name therefore checks again.
    if (dialog.exec() != QDialog::Accepted) return;
    settings.setValue(QStringLiteral("FileSaveDlg"), dialog.saveState());
    settings.setValue(QStringLiteral("Folder"), dialog.directory().absolutePath());
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) saveFeatures(files.first());
}

void FeatureSerializer::saveFeatures(const QString& fileName) {
    const QString context = QStringLiteral("FeatureSerializer::saveFeatures");
    if (!cameraOpen()) {
        reportCameraClosed(context, tr("The camera was closed: no settings were saved to file %1.")
                                        .arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    QString error;
    // The feature and the reason tell the user what to mend: they stand in the box's text.
    if (!writeFeatures(fileName, error))
        postError(logSourceFileIO, context,
                  tr("Failed to save the camera feature file %1.")
                          .arg(QDir::toNativeSeparators(fileName)) +
                      QLatin1Char('\n') + error,
                  QString(), nullptr);
}

// A dialog (or its question whether to replace a file) can be answered after the camera has
// closed under it: the user learns that nothing happened.
void FeatureSerializer::reportCameraClosed(const QString& context, const QString& message) {
    postError(logSourceFileIO, context, message, QString(), nullptr);
}

// The reason is what the user needs to mend the file: it stands in the box's text.
void FeatureSerializer::reportRefusedFile(const QString& fileName, const QString& reason) {
    postError(logSourceFileIO, QStringLiteral("FeatureSerializer::loadFeatures"),
              tr("Failed to read the camera settings from file %1.")
                      .arg(QDir::toNativeSeparators(fileName)) +
                  QLatin1Char('\n') + reason,
              QString(), nullptr);
}

// Shows no message itself: on false the reason is in error, and the caller decides how to report
// it.
bool FeatureSerializer::writeFeatures(const QString& fileName, QString& error) {
    if (!cameraOpen()) {
        error = tr("No camera is open.");
        return false;
    }
    emit featureStreamSaveStarted();
    bool written = false;
    {
        // The inner block ends the pause before the finish is announced, so a listener hears of it
        // with the grab already restarted. Loading does it the other way round.
        GrabPause pause;
        written = m_camera->saveFeatures(fileName.toUtf8().constData(), error);
    }
    emit featureStreamSaveFinished();
    return written;
}
