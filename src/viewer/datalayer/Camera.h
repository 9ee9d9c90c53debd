#pragma once
// The viewer's handle on one camera, living in the GUI thread: opens the device by its unique
// name through the consumer helper, exposes its three node maps, grabs continuously in a
// GrabThread, turns every good two-part result into a DepthDataSet (depthDataAvailable, emitted
// in the grab thread), reports a lost device and follows "Rectification" (useRadialDistances).
// A grab that ends by itself (device gone, grab error) clears the grabbing state through the
// thread's finished signal; nothing keeps a pointer to a thread that deleted itself.
//
// A lost device is reported (removed, once per open) in every state: while open, a timer of
// the GUI thread asks the producer's device-lost notice, which its heartbeat raises whether the
// camera grabs or idles, and which costs no network traffic and never waits. A port access that
// finds the device removed, a grab timeout and a grab that fails to run (a restart after a
// settings save) each ask whether the camera is still there as well.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "consumer/CVireoCamera.h"
#include "datalayer/DepthDataSetMetaType.h"
#include "datalayer/ENodeMapType.h"

class GrabThread;
namespace FeaturePersistence {
struct LoadReport;
}

class Camera : public QObject {
    Q_OBJECT
public:
    using VireoCamera = GenTLConsumerHelper::CVireoCamera;
    using HelperCamera = GenTLConsumerHelper::CGenTLCamera<GenTLConsumerHelper::VireoProducerName>;

    static constexpr std::size_t kGrabBufferCount = 5;
    static constexpr std::uint32_t kGrabTimeoutMs = 1000;
    // How often the producer's device-lost notice is asked while the camera is open: an ask
    // costs one look at an event, and the user hears of a loss at most this much after the
    // producer does.
    static constexpr int kLossCheckIntervalMs = 50;
    // Used while "DepthMin" or "DepthMax" cannot be read.
    static constexpr std::int64_t kDefaultDepthMin = 0;
    static constexpr std::int64_t kDefaultDepthMax = 13325;

    explicit Camera(const QString& uniqueName);
    ~Camera() override;

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] bool isGrabbing() const;
    [[nodiscard]] bool isConnected();
    // The camera's loss has been reported since it opened: it stays open only until the
    // controller, told through `removed`, closes it.
    [[nodiscard]] bool isRemoved() const { return m_removalReported.load(); }

    [[nodiscard]] GenApi::INodeMap* getDeviceNodeMap() const;
    [[nodiscard]] GenApi::INodeMap* getDeviceModuleNodeMap() const;
    [[nodiscard]] GenApi::INodeMap* getDataStreamNodeMap() const;
    [[nodiscard]] std::string getModelName() const;
    [[nodiscard]] std::string getSerialNumber() const;
    [[nodiscard]] QString getDisplayName() const;
    [[nodiscard]] static ENodeMapType getNodeMapType(GenApi::INode* node);
    // The radial-distance setting last announced by a camera (useRadialDistances): a range
    // view opened later starts with it.
    [[nodiscard]] static bool radialDistancesInUse();

    // Applies a feature file and reports what happened. A camera that stops answering during
    // the load is reported removed, and the user is told which settings it took before.
    void loadFeatures(const char* fileName);
    void saveFeatures(const char* fileName);
    // Saves without telling the user of a failure: false with its reason in `error`.
    [[nodiscard]] bool saveFeatures(const char* fileName, QString& error);

    // Called by the consumer helper in the grab thread for every result.
    bool onImageGrabbed(GenTLConsumerHelper::GrabResult result,
                        std::vector<GenTLConsumerHelper::PartInfo> parts);
    void onCameraRemoved(HelperCamera* camera);
    // Called in the grab thread when a grab failed to run: true when the camera is no longer
    // there (removed, reported lost, or not answering), which is then reported removed, once.
    bool reportRemovalIfGone();
    void onRectificationParameterChanged(GenApi::INode* node);

    // The helper camera the grab thread grabs from (null before the first open).
    [[nodiscard]] VireoCamera* helperCamera() const { return m_camera.get(); }

signals:
    void depthDataAvailable(DepthDataSetPtr);
    void removed(Camera*);
    void useRadialDistances(bool val);
    // A grab ended by itself (a failed start, a grab error, the device gone); GUI thread.
    void grabEnded(Camera*);

public slots:
    bool open();
    void close();
    bool startContinuousGrab();
    void stopContinuousGrab();

private slots:
    void onGrabThreadFinished();
    void checkDeviceLost();

private:
    // The open's report of a camera the producer does not list: named as the selector shows it.
    [[nodiscard]] QString notFoundMessage() const;
    // The remote device's, data stream's and device module's maps, in the order of a feature
    // file's sections.
    [[nodiscard]] std::vector<GenApi::INodeMap*> featureNodeMaps() const;
    void reportLoadCutShort(const QString& fileName, const FeaturePersistence::LoadReport& report);

    QString m_uniqueName;
    // As the camera selector shows the camera; known once the camera has been opened.
    QString m_displayName;
    std::unique_ptr<VireoCamera> m_camera;
    QPointer<GrabThread> m_grabThread;
    // Written by the grab thread (isConnected) and read by the GUI thread.
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_grabbing{false};
    GenApi::CIntegerPtr m_depthMin;
    GenApi::CIntegerPtr m_depthMax;
    std::atomic<bool> m_readDepthRange{true};
    // The loss of the device has been reported since the last open (any thread).
    std::atomic<bool> m_removalReported{false};
    GenApi::CallbackHandleType m_rectificationCallback = 0;
    QTimer m_lossCheck;
};
