#pragma once
// The viewer's one camera: created for the unique name the user selects, opened, configured
// for range, intensity and confidence, grabbing continuously; closed on removal. Every change
// is announced through the signals; the four camera actions follow the camera's state. An Open
// with no camera chosen (none was found when the cameras were last listed) looks for cameras
// again, as a rescan does, through rescanRequested: the camera then chosen opens. GUI thread
// only (the camera's removal arrives queued from its own thread).
#include <QAction>
#include <QObject>
#include <QString>

#include "GenApi/GenApi.h"

class Camera;

class CameraController : public QObject {
    Q_OBJECT
public:
    struct ActionStates {
        bool open = false;
        bool close = false;
        bool start = false;
        bool stop = false;
        friend bool operator==(const ActionStates&, const ActionStates&) = default;
    };

    static CameraController& instance();

    CameraController();
    ~CameraController() override;

    [[nodiscard]] Camera* camera() const { return m_camera; }
    [[nodiscard]] bool isCameraOpen() const;
    [[nodiscard]] bool isGrabbing() const;

    QAction* openCameraAction();
    QAction* closeCameraAction();
    QAction* startContinuousGrabAction();
    QAction* stopContinuousGrabAction();

    // Which actions are enabled for a camera state.
    [[nodiscard]] static ActionStates actionStates(bool hasCamera, bool open, bool grabbing);
    // Enables range, intensity and confidence, selects the point format and makes those
    // features read-only. A map without "ComponentSelector" or "ComponentEnable" is left
    // alone; errors leave as exceptions.
    static void configureNodeMap(GenApi::INodeMap* map);

signals:
    void cameraChanged(Camera* camera);
    void cameraConnected(Camera* camera);
    void cameraToBeDisconnected(Camera* camera);
    void cameraDisconnected(Camera* camera);
    void grabStarted(Camera* camera);
    void grabStopped(Camera* camera);
    // Asks the camera chooser to list the cameras again and choose one (setCameraId), as its
    // rescan does; emitted by an Open with no camera chosen, which then opens the chosen one.
    void rescanRequested();

public slots:
    // A name that is already open changes nothing: a rescan that finds the camera again keeps
    // it open and grabbing.
    void setCameraId(const QString& strUniqueName);
    bool openCamera();
    void closeCamera();
    bool startContinuousGrab();
    void stopContinuousGrab();
    void shutDown();

private slots:
    void updateActions();
    void configureInitially();
    void discardCamera();

private:
    QAction* makeAction(QAction*& action, bool (CameraController::*slot)());
    QAction* makeAction(QAction*& action, void (CameraController::*slot)());
    bool openAfterRescan();

    Camera* m_camera = nullptr;
    QString m_cameraId;
    QAction* m_openAction = nullptr;
    QAction* m_closeAction = nullptr;
    QAction* m_startAction = nullptr;
    QAction* m_stopAction = nullptr;
};
