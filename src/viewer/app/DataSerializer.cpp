/*
 * Keeps the newest depth data set of the current camera and writes it to files, by hand or
 * repeatedly in a sequence. Frames arrive in the grab thread through setDepthDataSet, which stores
 * them under a mutex and, while a sequence runs, announces them to the GUI thread. There
 * onSaveAnnouncement has the dialog trigger a save, whose request comes back to save and write.
 * The outcome returns to the dialog. Atomic flags shared by both threads hold back announcements
 * during a save or while one is already waiting.
 */
#include "app/DataSerializer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <exception>

#include "app/FeatureSerializer.h"
#include "app/SafeFileName.h"
#include "base/ErrorHelpers.h"
#include "datalayer/Camera.h"
#include "datalayer/DataPersistence.h"
#include "logging/LogSources.h"

namespace {
QWidget* g_mainWindow = nullptr;

// Busy and the wait cursor for one save, undone however the save ends.
class BusyScope {
public:
    // Override cursors form a stack, so the one pushed here needs exactly one restore. The flag
    // makes setDepthDataSet store frames without announcing them while the save runs.
    explicit BusyScope(std::atomic<bool>& busy) : m_busy(busy) {
        m_busy = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyScope() {
        QApplication::restoreOverrideCursor();
        m_busy = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& m_busy;
};
}  // namespace

void setMainWindow(QWidget* window) {
    g_mainWindow = window;
}
QWidget* mainWindow() {
    return g_mainWindow;
}

DataSerializer& DataSerializer::instance() {
    // The window is read once, at the first call, so setMainWindow must come before it; later
    // changes do not reach this object.
    static DataSerializer* serializer = new DataSerializer(mainWindow());
    return *serializer;
}

DataSerializer::DataSerializer(QWidget* mainWindow) : m_mainWindow(mainWindow) {}

QAction* DataSerializer::saveAction() {
    if (!m_saveAction) {
        m_saveAction = new QAction(this);
        m_saveAction->setEnabled(false);
        connect(m_saveAction, &QAction::triggered, this, qOverload<>(&DataSerializer::save));
        updateActions();
    }
    return m_saveAction;
}

void DataSerializer::setCamera(Camera* camera) {
    removeCamera();
    if (!camera) return;
    m_camera = camera;
    // The direct connection runs setDepthDataSet in the thread that emits, without queuing frames
    // for the GUI. That is why the data set needs the mutex and the flags are atomic.
    m_cameraConnection = connect(camera, &Camera::depthDataAvailable, this,
                                 &DataSerializer::setDepthDataSet, Qt::DirectConnection);
}

void DataSerializer::removeCamera() {
    if (!m_camera) return;
    // Without the camera no frame comes to save: the dialog's sequence ends with it.
    if (m_saveDialog) m_saveDialog->stopSaveSequence();
    disconnect(m_cameraConnection);
    m_camera = nullptr;
}

// The caller gets its own shared pointer, so its data set lives on while newer frames replace the
// stored one. The lock covers only the copy, never a file write.
DepthDataSetPtr DataSerializer::storedDataSet() {
    QMutexLocker lock(&m_mutex);
    return m_dataSet;
}

void DataSerializer::setDepthDataSet(DepthDataSetPtr dataSet) {
    {
        QMutexLocker lock(&m_mutex);
        m_dataSet = dataSet;
    }
    // Only the first data set queues a refresh of the action, which belongs to the GUI thread.
    // updateActions is invoked by name and must stay known to the meta-object system.
    if (!m_hasDataSet.exchange(true))
        QMetaObject::invokeMethod(this, "updateActions", Qt::QueuedConnection);
    // The exchange has to come last: it may set the flag only when the signal really follows, or
    // no later frame would be announced. If three frames arrive before the GUI thread reacts, the
    // first emits and the other two just replace the stored set, so one save writes the third.
    if (!m_busy && m_sequence && !m_announcementPending.exchange(true)) emit pointCloudAvailable();
}

void DataSerializer::updateActions() {
    if (!m_saveAction) return;
    const DepthDataSetPtr dataSet = storedDataSet();
    m_saveAction->setEnabled(dataSet && dataSet->points());
}

void DataSerializer::save() {
    if (!m_camera) return;
    // Dialog and connections are made once; connecting on every call would run each slot several
    // times per signal.
    if (!m_saveDialog) {
        m_saveDialog = new SaveDialog(m_mainWindow);
        connect(m_saveDialog, &SaveDialog::saveRequest, this,
                qOverload<const FileSaveInfo&>(&DataSerializer::save));
        connect(m_saveDialog, &SaveDialog::saveSequenceStart, this,
                &DataSerializer::sequenceSaveStart);
        connect(m_saveDialog, &SaveDialog::saveSequenceStop, this,
                &DataSerializer::sequenceSaveStop);
        // Emitted in the grab thread: the announcement reaches the GUI thread queued.
        connect(this, &DataSerializer::pointCloudAvailable, this,
                &DataSerializer::onSaveAnnouncement);
    }
    m_saveDialog->show();
}

void DataSerializer::onSaveAnnouncement() {
    // Cleared before the data set is read. A frame that arrives after the read can then announce
    // itself; with the reverse order it could be neither saved nor announced.
    m_announcementPending = false;
    if (!m_saveDialog) return;
    const DepthDataSetPtr dataSet = storedDataSet();
    // The newest data set was written already (by an earlier announcement or by hand).
    if (!dataSet || dataSet == m_lastSaved.lock()) return;
    m_saveDialog->triggerSavingDataSetInSequence();
}

void DataSerializer::sequenceSaveStart() {
    m_sequence = true;
}

void DataSerializer::sequenceSaveStop() {
    m_sequence = false;
}

void DataSerializer::save(const FileSaveInfo& info) {
    const SaveDialog::SaveOutcome outcome = write(info);
    if (m_saveDialog) m_saveDialog->noteSaveOutcome(outcome);
}

SaveDialog::SaveOutcome DataSerializer::write(const FileSaveInfo& info) {
    using Outcome = SaveDialog::SaveOutcome;
    if (!m_camera) return Outcome::NoFile;
    BusyScope busy(m_busy);
    // One copy for the whole save, so that all files come from the same frame even if new ones
    // arrive meanwhile.
    const DepthDataSetPtr dataSet = storedDataSet();
    // A save that misses any file ends a running sequence: its one report says so.
    const auto report = [this](const QString& message) {
        postError(logSourceFileIO, QStringLiteral("DataSerializer::save"),
                  m_sequence ? message + QLatin1Char('\n') + tr("Saving in sequence has stopped.")
                             : message,
                  QString(), nullptr);
    };
    if (!dataSet || !dataSet->points()) {
        report(tr("Tried to save invalid data set."));
        return Outcome::NoFile;
    }
    FileSaveInfo expanded = info;
    // Works on a copy of the request, and before the folder check, since a placeholder may also
    // stand in the folder part.
    expandFileNames(expanded);
    // Noted before anything is written: a set whose save fails counts as handled and is not tried
    // again by an announcement.
    m_lastSaved = dataSet;
    // A folder that is not there fails every file of the request alike: the user hears of it
    // once, and nothing of the set is written.
    for (const int content : DataPersistence::allContents) {
        if (!(expanded.contents & content)) continue;
        const QString file = expanded.fileNames.value(content);
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir()) continue;
        report(tr("Failed to save %1: the folder %2 does not exist.")
                   .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(folder)));
        return Outcome::NoFile;
    }
    // Every file that fails is collected, so that one failed save gives the user one report.
    DataPersistence::Report done;
    try {
        (void)DataPersistence::save(dataSet, expanded, &done);
    } catch (const std::exception& e) {
        // An entry without a file name stands for a failure of the save as a whole; its line below
        // shows just the reason. What the report already held before the exception is kept.
        done.failures.append({QString(), QString::fromLocal8Bit(e.what())});
    } catch (...) {
        done.failures.append({QString(), tr("Unknown error.")});
    }
    // The device settings are written separately and are tried even when the data files failed, so
    // the report covers both.
    if (expanded.contents & DataPersistence::DeviceSettings) {
        const QString file = expanded.fileNames.value(DataPersistence::DeviceSettings);
        QString error;
        if (FeatureSerializer::instance().writeFeatures(file, error))
            done.written.append(file);
        else
            done.failures.append({file, error});
    }
    if (done.failures.isEmpty()) return Outcome::AllFiles;
    QStringList lines;
    for (const DataPersistence::Failure& failure : done.failures)
        lines << (failure.fileName.isEmpty()
                      ? failure.reason
                      : tr("%1: %2").arg(QDir::toNativeSeparators(failure.fileName),
                                         failure.reason));
    // With one failure and two files written the head reads "Failed to save 1 of 3 files:" and the
    // outcome is SomeFiles.
    const QString head = done.written.isEmpty()
                             ? tr("Failed to save the data set:")
                             : tr("Failed to save %1 of %2 files:")
                                   .arg(done.failures.size())
                                   .arg(done.failures.size() + done.written.size());
    report(head + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    return done.written.isEmpty() ? Outcome::NoFile : Outcome::SomeFiles;
}

// Replaces {ModelName} and {SerialNumber} in any letter case; other braces stay as they are. With
// model A1 and serial 77, if safeFileNamePart leaves them unchanged,
// "{modelname}_{SerialNumber}.x" becomes "A1_77.x".
void DataSerializer::expandFileNames(FileSaveInfo& info) const {
    QMap<QString, QString> values;
    for (int content : DataPersistence::allContents) {
        if (!(info.contents & content)) continue;
        QString name = info.fileNames.value(content);
        if (!name.contains(QLatin1Char('{'))) continue;
        // The camera is asked only when the first name with a brace turns up, and the answers
        // serve the remaining names. Both go through safeFileNamePart because they end up in a
        // path.
        if (values.isEmpty()) {
            const std::string model = m_camera ? m_camera->getModelName() : "N/A";
            const std::string serial = m_camera ? m_camera->getSerialNumber() : "N/A";
            values[QStringLiteral("ModelName")] = safeFileNamePart(QString::fromStdString(model));
            values[QStringLiteral("SerialNumber")] =
                safeFileNamePart(QString::fromStdString(serial));
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            name.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value(),
                         Qt::CaseInsensitive);
        info.fileNames[content] = name;
    }
}

void DataSerializer::shutDown() {
    // The grab thread may still be delivering a frame, so the pointer is touched only under the
    // lock.
    QMutexLocker lock(&m_mutex);
    if (m_dataSet && m_dataSet->points()) m_dataSet.reset();
}
