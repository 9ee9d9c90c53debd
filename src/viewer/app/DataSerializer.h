#pragma once
// Saving the camera's data sets: keeps the newest data set of the current camera, owns the
// "save data" action and the save dialog, writes what the dialog asks for (data files and the
// feature file), and drives saving in sequence. Data sets arrive in the grab thread; all else
// runs in the GUI thread.
//
// While a sequence runs, a new data set is announced to the dialog only when no save is
// running and no announcement is pending, and an announcement whose data set was saved already
// saves nothing: every data set is written at most once. A save always ends with the busy
// state and the cursor restored. A save that fails gives the user one report, naming every file
// that failed and why; the dialog hears whether the save wrote every file, some or none.
#include <QAction>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <boost/weak_ptr.hpp>

#include "app/SaveDialog.h"
#include "datalayer/DepthDataSet.h"
#include "datalayer/FileSaveInfo.h"

class Camera;

// The process-wide main window: parent of the save dialog.
void setMainWindow(QWidget* window);
[[nodiscard]] QWidget* mainWindow();

class DataSerializer : public QObject {
    Q_OBJECT
public:
    static DataSerializer& instance();

    explicit DataSerializer(QWidget* mainWindow);

    QAction* saveAction();
    [[nodiscard]] SaveDialog* saveDialog() const { return m_saveDialog; }
    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Replaces "{ModelName}" and "{SerialNumber}" (any letter case) in the request's file names
    // by the camera's values, made safe for file names.
    void expandFileNames(FileSaveInfo& info) const;

signals:
    void pointCloudAvailable();

public slots:
    void setCamera(Camera* camera);
    void removeCamera();
    void save();
    void shutDown();
    void sequenceSaveStart();
    void sequenceSaveStop();

private slots:
    void setDepthDataSet(DepthDataSetPtr dataSet);
    void updateActions();
    void save(const FileSaveInfo& info);
    void onSaveAnnouncement();

private:
    [[nodiscard]] DepthDataSetPtr storedDataSet();
    // Writes the request; says whether every file, some or none was written.
    [[nodiscard]] SaveDialog::SaveOutcome write(const FileSaveInfo& info);

    QWidget* m_mainWindow;
    QPointer<SaveDialog> m_saveDialog;
    QAction* m_saveAction = nullptr;
    QMutex m_mutex;
    DepthDataSetPtr m_dataSet;                  // guarded by m_mutex
    boost::weak_ptr<DepthDataSet> m_lastSaved;  // GUI thread
    Camera* m_camera = nullptr;
    QMetaObject::Connection m_cameraConnection;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_sequence{false};
    std::atomic<bool> m_hasDataSet{false};
    std::atomic<bool> m_announcementPending{false};
};
