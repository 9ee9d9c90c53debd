#pragma once
// Saving the open camera's settings to a feature file (".lfs") and loading them back, through
// file dialogs or by file name. Grabbing stops around reading or writing the file and starts
// again afterwards; a load is framed by signals so that the feature tree stands still and
// rereads everything after it. A file that no camera could take (too large, a line too long,
// malformed, no settings a load applies) is refused before anything of that happens. A
// failure names the file; a save or load asked for when the camera is no longer open (it
// closed while its dialog was up) says that nothing was saved or loaded. The dialogs remember
// their folder and state in the settings group "FeatureSerialization". GUI thread only.
#include <QAction>
#include <QObject>
#include <QString>
#include <QWidget>

class Camera;

class FeatureSerializer : public QObject {
    Q_OBJECT
public:
    static inline const QString featureFileExtension = QStringLiteral(".lfs");
    static inline const QString settingsGroup = QStringLiteral("FeatureSerialization");
    static const QString featureFileFilter;

    static FeatureSerializer& instance();

    explicit FeatureSerializer(QWidget* parentWidget = nullptr);

    QAction* loadAction();
    QAction* saveAction();

    // The file name the save dialog proposes: model, "_" and serial number (the serial is left
    // out when it holds a "/"), both made safe for a file name, and the extension.
    [[nodiscard]] static QString proposedFileName(const QString& modelName,
                                                  const QString& serialNumber);

    // Saves as saveFeatures(fileName) does, but leaves telling the user of a failure to the
    // caller: false with its reason in `error`.
    [[nodiscard]] bool writeFeatures(const QString& fileName, QString& error);

signals:
    void featureStreamLoadStarted();
    void featureStreamLoadFinished();
    void featureStreamSaveStarted();
    void featureStreamSaveFinished();
    void nodeMapRefreshRequest();

public slots:
    void setCamera(Camera* camera);
    void removeCamera();
    void shutDown() {}
    void saveFeatures();
    void saveFeatures(const QString& fileName);
    void loadFeatures();
    void loadFeatures(const QString& fileName);
    void updateActions();

private:
    [[nodiscard]] bool cameraOpen() const;
    void reportRefusedFile(const QString& fileName, const QString& reason);
    void reportCameraClosed(const QString& context, const QString& message);
    template <class F>
    void guarded(const QString& context, const QString& message, F&& work);

    QWidget* m_parentWidget;
    QAction* m_saveAction = nullptr;
    QAction* m_loadAction = nullptr;
    Camera* m_camera = nullptr;
};
