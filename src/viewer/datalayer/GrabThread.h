#pragma once
// The thread in which a Camera grabs: runs the consumer helper's continuous grab until the
// camera's callback ends it, reporting a failure once to the error queue; a grab that a stop or
// the camera's loss ends is no failure. Owned by the Camera that starts it; it deletes itself
// (deleteLater) once finished.
#include <QThread>
#include <vector>

#include "consumer/GrabResult.h"
#include "consumer/PartInfo.h"

class Camera;

class GrabThread : public QThread {
    Q_OBJECT
public:
    using Handler = bool (Camera::*)(GenTLConsumerHelper::GrabResult,
                                     std::vector<GenTLConsumerHelper::PartInfo>);
    GrabThread(Camera* camera, Handler handler);
    ~GrabThread() override;

protected:
    void run() override;

private:
    Camera* m_camera;
    Handler m_handler;
};
