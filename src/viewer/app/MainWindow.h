#pragma once
// The viewer's one top-level window: an MDI area of data views (range maps, intensity and
// confidence images, point clouds) with the camera selector, the camera, saving and feature-file
// actions, the docks (camera features, documentation, pixel information, message log) and the
// point-picking controller. It connects every view to the open camera, turns error-queue entries
// into log lines and message boxes, and keeps its geometry, dock layout and sub-windows between
// runs in the application's default settings.
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <array>
#include <cstddef>
#include <vector>

#include "app/DeviceSelector.h"
#include "base/AsyncErrorQueue.h"

class Camera;
class DocWindowDock;
class FeatureTreeDock;
class LogWindow;
class PickedPointInfoDock;
class PointPickingController;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class ViewBase;

enum WindowType {
    wtPointCloudIntensity = 1,
    wtPointCloudDistance = 2,
    wtIntensityImage = 3,
    wtConfidenceMap = 4,
    wtRangeMapGray = 5,
    wtRangeMapColor = 6,
};

// The enumerator name stored in the settings for a window type, empty for none.
[[nodiscard]] QString windowTypeName(int type);
// The window type a stored name stands for, 0 for an unknown name.
[[nodiscard]] int windowTypeFromName(const QString& name);
// The window type a view is stored as, 0 when the view is of no kind that can be restored.
[[nodiscard]] int windowTypeOf(const ViewBase* view);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // listDevices replaces the producer's device list (tests); empty uses the producer.
    explicit MainWindow(QWidget* parent = nullptr, DeviceSelector::ListDevices listDevices = {});
    ~MainWindow() override;

    // Creates a sub-window of a WindowType; null for any other value.
    QMdiSubWindow* createSubWindow(int windowType);

    [[nodiscard]] QMdiArea* mdiArea() const { return m_mdiArea; }
    [[nodiscard]] DeviceSelector* deviceSelector() const { return m_deviceSelector; }
    [[nodiscard]] QMenu* viewMenu() const { return m_viewMenu; }
    [[nodiscard]] QMenu* windowMenu() const { return m_windowMenu; }
    [[nodiscard]] PointPickingController* pointPickingController() const {
        return m_pointPickingController;
    }
    [[nodiscard]] LogWindow* logWindow() const { return m_logWindow; }

    // The log level a severity of the error queue is written with.
    [[nodiscard]] static int logLevelFor(AsyncErrorQueue::ErrorSeverity severity);

    // Error boxes open at the same time at most; further entries are logged only.
    static constexpr std::size_t kMaxOpenErrorBoxes = 3;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void about();
    void showHelp();
    void updateWindowMenu();
    void connectAllWindowsToCamera(Camera* camera);
    void connectWindowToCamera(QMdiSubWindow* window, Camera* camera);
    void disconnectAllWindowsFromCamera(Camera* camera);
    void disconnectWindowFromCamera(QMdiSubWindow* window, Camera* camera);
    // Every view's picture is the last one of a camera that is closed now: the views say so.
    void markAllWindowsCameraClosed();
    void onDisplayError(AsyncErrorQueue::ErrorSeverity severity, const QString& message,
                        const QString& details, const QString& source, const QString& context,
                        QWidget* parent);

private:
    void createActions();
    void createMenus();
    void createToolBars();
    void createDockWindows();
    void createDefaultSubWindows();
    bool readSettings();
    bool restoreSubwindows();
    void writeSettings();
    QAction* makeAction(const QString& text, const QString& statusTip);
    QAction* makeNewWindowAction(const QString& text, const QString& statusTip, int type);

    bool m_helpAvailable = false;
    PointPickingController* m_pointPickingController = nullptr;
    LogWindow* m_logWindow = nullptr;
    PickedPointInfoDock* m_pickedPointInfoDock = nullptr;
    FeatureTreeDock* m_featureTreeDock = nullptr;
    DocWindowDock* m_docWindowDock = nullptr;
    DeviceSelector* m_deviceSelector = nullptr;
    QMdiArea* m_mdiArea = nullptr;

    QAction* m_exitAction = nullptr;
    QAction* m_helpAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_closeAction = nullptr;
    QAction* m_closeAllAction = nullptr;
    QAction* m_tileAction = nullptr;
    QAction* m_cascadeAction = nullptr;
    QAction* m_nextAction = nullptr;
    QAction* m_previousAction = nullptr;
    QAction* m_newPointCloudIntensityAction = nullptr;
    QAction* m_newPointCloudColorAction = nullptr;
    QAction* m_newIntensityImageAction = nullptr;
    QAction* m_newRangeMapGrayAction = nullptr;
    QAction* m_newRangeMapColorAction = nullptr;
    QAction* m_newConfidenceMapAction = nullptr;
    QAction* m_windowMenuSeparator = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_windowMenu = nullptr;

    // Sub-windows made per title group (confidence, intensity, point cloud, range map) in this
    // process; they never count down.
    std::array<int, 4> m_titleCounters{};

    // The entries whose error boxes are open, oldest first.
    struct OpenErrorBox {
        AsyncErrorQueue::ErrorSeverity severity;
        QString message;
        QString details;
        bool operator==(const OpenErrorBox&) const = default;
    };
    std::vector<OpenErrorBox> m_openErrorBoxes;
};
