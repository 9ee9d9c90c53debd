#pragma once
// The "Camera Features" dock: while a camera is connected, a feature tree of its three node
// maps; otherwise a hint. The tree's user level and polling choice persist ("UserLevel",
// "FeaturePolling") and carry over to the next camera's tree. In a main window the dock keeps
// its size when the camera goes. GUI thread only.
#include <QDockWidget>
#include <QLabel>
#include <QMetaObject>

#include "GenApi/GenApi.h"

class Camera;
class FeatureTreeWidget;

class FeatureTreeDock : public QDockWidget {
    Q_OBJECT
public:
    FeatureTreeDock(const QString& title, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~FeatureTreeDock() override;

    [[nodiscard]] QSize sizeHint() const override { return {350, 10000}; }
    [[nodiscard]] FeatureTreeWidget* tree() const { return m_tree; }
    [[nodiscard]] QLabel* placeholder() const { return m_placeholder; }

signals:
    void currentNodeChanged(GenApi::INode* pCurrentNode);

public slots:
    void setCamera(Camera* camera);
    void removeCamera();
    void addNodemap(GenApi::INodeMap* nodeMap, const QString& displayName, const QString& roleName);
    void copyToClipboard();
    bool Refresh();
    void enableNodeCallbacks();
    void disableNodeCallbacks();
    void nodeMapRefresh();

private:
    void createFeatureTreeWidget();
    void saveTreeSettings();
    void keepSize(const QSize& size);

    FeatureTreeWidget* m_tree = nullptr;
    Camera* m_camera = nullptr;
    QLabel* m_placeholder;
    GenApi::EVisibility m_userLevel = GenApi::Beginner;
    QMetaObject::Connection m_relay;
};
