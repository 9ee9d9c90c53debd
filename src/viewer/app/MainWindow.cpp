/*
 * Builds the viewer's main window and ties camera control, serializers, docks and the views in the
 * MDI area together by signals. The constructor wires the camera signals, then creates actions,
 * menus, toolbars and docks, each step using what earlier ones made, and only then restores the
 * stored layout. When a camera connects, the views are attached to it as their data source; before
 * it disconnects they are detached, and afterwards marked closed. closeEvent stores the layout
 * before it closes the sub-windows. Errors from the queue end in onDisplayError, which logs them
 * and may show a box.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QToolBar>
#include <algorithm>

#include "app/ApplicationInfo.h"
#include "app/CameraController.h"
#include "app/DataSerializer.h"
#include "app/DefaultFavorites.h"
#include "app/DocWindowDock.h"
#include "app/FeatureSerializer.h"
#include "app/FeatureTreeDock.h"
#include "app/ViewerIcons.h"
#include "base/Documentation.h"
#include "datalayer/Camera.h"
#include "logging/LogWindow.h"
#include "views/ConfidenceMapView.h"
#include "views/IntensityImageView.h"
#include "views/PickedPointInfoDock.h"
#include "views/PointCloudView.h"
#include "views/PointPickingController.h"
#include "views/RangeMapView.h"

namespace {
const QString kSource = QStringLiteral("Application");

struct WindowTypeEntry {
    int type;
    const char* name;
};
// The names are what writeSettings stores and restoreSubwindows looks up: changing one makes
// windows saved under the old name unknown at the next start. No type may be 0, which stands for
// not found.
constexpr WindowTypeEntry kWindowTypes[] = {
    {wtPointCloudIntensity, "wtPointCloudIntensity"},
    {wtPointCloudDistance, "wtPointCloudDistance"},
    {wtIntensityImage, "wtIntensityImage"},
    {wtConfidenceMap, "wtConfidenceMap"},
    {wtRangeMapGray, "wtRangeMapGray"},
    {wtRangeMapColor, "wtRangeMapColor"},
};

void logError(const QString& context, const QString& message) {
    LogWindow::log(LumenViewer::Error, kSource, context, message);
}

QKeySequence nativeShortcut(const char* text) {
    return QKeySequence(QString::fromLatin1(text), QKeySequence::NativeText);
}
}  // namespace

QString windowTypeName(int type) {
    for (const WindowTypeEntry& entry : kWindowTypes)
        if (entry.type == type) return QString::fromLatin1(entry.name);
    return {};
}

// The reverse lookup, matching case and all: an empty, missing or unknown name gives 0, which
// restoreSubwindows skips with a log line.
int windowTypeFromName(const QString& name) {
    for (const WindowTypeEntry& entry : kWindowTypes)
        if (name == QLatin1String(entry.name)) return entry.type;
    return 0;
}

// Tells the type from the view's class and, where one class serves two types, from its state: a
// RangeMapView with colored() true gives wtRangeMapColor. A null view fails every cast and gives
// 0, and so does a point cloud in a third colour mode.
int windowTypeOf(const ViewBase* view) {
    if (const auto* range = dynamic_cast<const RangeMapView*>(view))
        return range->colored() ? wtRangeMapColor : wtRangeMapGray;
    if (const auto* cloud = dynamic_cast<const PointCloudView*>(view)) {
        if (cloud->colorMode() == PointCloudView::Intensity) return wtPointCloudIntensity;
        if (cloud->colorMode() == PointCloudView::DistanceZ) return wtPointCloudDistance;
        return 0;
    }
    if (dynamic_cast<const ConfidenceMapView*>(view)) return wtConfidenceMap;
    if (dynamic_cast<const IntensityImageView*>(view)) return wtIntensityImage;
    return 0;
}

MainWindow::MainWindow(QWidget* parent, DeviceSelector::ListDevices listDevices)
    : QMainWindow(parent) {
    setMainWindow(this);
    writeDefaultFavorites();
    // Asked once, before the actions and menus: both test this flag, so the help action exists
    // whenever the menu wants to add it.
    m_helpAvailable = hasDocPath(0);
    setWindowTitle(ApplicationInfo::applicationTitle);
    setWindowIcon(viewerIcon(QStringLiteral(":/presentationlayer/Resources/Icon.png")));

    m_mdiArea = new QMdiArea;
    setCentralWidget(m_mdiArea);
    // Has no parent yet: the selector toolbar takes it over in createToolBars. It must exist
    // before createMenus, which asks it for its refresh action.
    m_deviceSelector = new DeviceSelector(nullptr, std::move(listDevices));

    CameraController& controller = CameraController::instance();
    DataSerializer& dataSerializer = DataSerializer::instance();
    FeatureSerializer& featureSerializer = FeatureSerializer::instance();
    // Directly delivered signals reach their slots in the order of connecting. On cameraConnected
    // the views are attached before the serializers get the camera; on cameraToBeDisconnected the
    // views let go first. The feature tree and point picking come after these, because
    // createDockWindows connects them later.
    connect(m_deviceSelector, &DeviceSelector::cameraSelected, &controller,
            &CameraController::setCameraId);
    connect(&controller, &CameraController::rescanRequested, m_deviceSelector,
            &DeviceSelector::refresh);
    connect(&controller, &CameraController::cameraConnected, this,
            &MainWindow::connectAllWindowsToCamera);
    connect(&controller, &CameraController::cameraConnected, &dataSerializer,
            &DataSerializer::setCamera);
    connect(&controller, &CameraController::cameraConnected, &featureSerializer,
            &FeatureSerializer::setCamera);
    // cameraToBeDisconnected passes the camera, so that each view can be detached from it;
    // markAllWindowsCameraClosed hangs on cameraDisconnected and needs no camera.
    connect(&controller, &CameraController::cameraToBeDisconnected, this,
            &MainWindow::disconnectAllWindowsFromCamera);
    connect(&controller, &CameraController::cameraDisconnected, this,
            &MainWindow::markAllWindowsCameraClosed);
    connect(&controller, &CameraController::cameraToBeDisconnected, &dataSerializer,
            &DataSerializer::removeCamera);
    connect(&controller, &CameraController::cameraToBeDisconnected, &featureSerializer,
            &FeatureSerializer::removeCamera);
    connect(&controller, &CameraController::grabStarted, &featureSerializer,
            &FeatureSerializer::updateActions);
    connect(&controller, &CameraController::grabStopped, &featureSerializer,
            &FeatureSerializer::updateActions);
    connect(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, this,
            &MainWindow::onDisplayError);

    // The order matters: menus and toolbars show the actions, toolbars and docks add their toggles
    // to the m_viewMenu made by createMenus, and createSubWindow needs the point picking
    // controller made by createDockWindows.
    createActions();
    createMenus();
    createToolBars();
    createDockWindows();

    // Only now, because restoreState finds toolbars and docks by their object names and so needs
    // them to exist.
    const bool restored = readSettings();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (!restored) {
        // First start, or a layout that could not be read: 90 percent of the free screen area,
        // centred. The fallback of 1024 by 768 gives 921 by 691, the fractions being cut off.
        QRect rect(0, 0, static_cast<int>(available.width() * 0.9),
                   static_cast<int>(available.height() * 0.9));
        rect.moveCenter(available.center());
        setGeometry(rect);
    }
    // False when no stored window could be created, so the area does not start empty. A session
    // that ended without sub-windows therefore starts with the default three.
    if (!restoreSubwindows()) createDefaultSubWindows();
    // A layout stored on a larger screen may not fit this one: a width of 2560 where 1920 is
    // available is cut to the free area and maximized. Being too large in one direction is enough.
    if (geometry().width() > available.width() || geometry().height() > available.height()) {
        setGeometry(available);
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    // Runs last, when the connections stand, so that a camera the selector reports reaches the
    // controller. The selector lives in this thread, so the call is made at once, not queued.
    QMetaObject::invokeMethod(m_deviceSelector, "refresh", Qt::AutoConnection);
}

// The loop runs over a copy of the child list, so deleting a dock does not disturb it.
// FeatureTreeDock stores its tree settings in its own destructor on the way.
MainWindow::~MainWindow() {
    // The docks go first: they hold on to the camera's node maps and the log.
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        delete dock;
    if (mainWindow() == this) setMainWindow(nullptr);
}

QAction* MainWindow::makeAction(const QString& text, const QString& statusTip) {
    auto* action = new QAction(text, this);
    action->setStatusTip(statusTip);
    return action;
}

QAction* MainWindow::makeNewWindowAction(const QString& text, const QString& statusTip, int type) {
    QAction* action = makeAction(text, statusTip);
    action->setIcon(windowTypeIcon(type));
    connect(action, &QAction::triggered, this, [this, type] { createSubWindow(type); });
    return action;
}

void MainWindow::createActions() {
    m_exitAction = makeAction(tr("&Exit"), tr("Exit the application"));
    m_exitAction->setShortcuts(QKeySequence::Quit);
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);

    if (m_helpAvailable) {
        m_helpAction = makeAction(tr("View &Help"), tr("Show help."));
        m_helpAction->setShortcuts(QKeySequence::HelpContents);
        connect(m_helpAction, &QAction::triggered, this, &MainWindow::showHelp);
    }
    m_aboutAction = makeAction(tr("&About"), tr("Show the application's About box"));
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::about);

    m_closeAction = makeAction(tr("Cl&ose"), tr("Close the active window"));
    // Connected straight to the MDI area, which knows the active sub-window; the area must
    // therefore exist before createActions runs.
    connect(m_closeAction, &QAction::triggered, m_mdiArea, &QMdiArea::closeActiveSubWindow);

    m_newPointCloudIntensityAction = makeNewWindowAction(
        tr("New Point Cloud Window (Intensity)"),
        tr("Open a point cloud window. Points are colored using the intensity data."),
        wtPointCloudIntensity);
    m_newPointCloudColorAction = makeNewWindowAction(
        tr("New Point Cloud Window (Color)"),
        tr("Open a point cloud window. Points are colored according their distance."),
        wtPointCloudDistance);
    m_newRangeMapColorAction =
        makeNewWindowAction(tr("New Range Map Window (Color)"),
                            tr("Open a colored range map window."), wtRangeMapColor);
    m_newRangeMapGrayAction =
        makeNewWindowAction(tr("New Range Map Window (Gray Values)"),
                            tr("Open a gray value range map window."), wtRangeMapGray);
    m_newIntensityImageAction = makeNewWindowAction(
        tr("New Intensity Image Window"), tr("Open an intensity image window"), wtIntensityImage);
    m_newConfidenceMapAction = makeNewWindowAction(
        tr("New Confidence Map Window"), tr("Open a confidence map window"), wtConfidenceMap);

    m_closeAllAction = makeAction(tr("Close &All"), tr("Close all the windows"));
    connect(m_closeAllAction, &QAction::triggered, m_mdiArea, &QMdiArea::closeAllSubWindows);
    m_tileAction = makeAction(tr("&Tile"), tr("Tile the windows"));
    connect(m_tileAction, &QAction::triggered, m_mdiArea, &QMdiArea::tileSubWindows);
    m_cascadeAction = makeAction(tr("&Cascade"), tr("Cascade the windows"));
    connect(m_cascadeAction, &QAction::triggered, m_mdiArea, &QMdiArea::cascadeSubWindows);
    m_nextAction = makeAction(tr("Ne&xt"), tr("Move the focus to the next window"));
    m_nextAction->setShortcuts(QKeySequence::NextChild);
    connect(m_nextAction, &QAction::triggered, m_mdiArea, &QMdiArea::activateNextSubWindow);
    m_previousAction = makeAction(tr("Pre&vious"), tr("Move the focus to the previous window"));
    m_previousAction->setShortcuts(QKeySequence::PreviousChild);
    connect(m_previousAction, &QAction::triggered, m_mdiArea, &QMdiArea::activatePreviousSubWindow);

    // Made once and owned by the window: clear() on the menu deletes the actions the menu owns,
    // such as its plain separators and the window entries, but leaves this one for
    // updateWindowMenu to add again.
    m_windowMenuSeparator = new QAction(this);
    m_windowMenuSeparator->setSeparator(true);
}

void MainWindow::createMenus() {
    CameraController& controller = CameraController::instance();
    FeatureSerializer& featureSerializer = FeatureSerializer::instance();

    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(DataSerializer::instance().saveAction());
    fileMenu->addSeparator();
    fileMenu->addAction(m_exitAction);

    QMenu* cameraMenu = menuBar()->addMenu(tr("Camera"));
    if (m_deviceSelector->refreshAction()) cameraMenu->addAction(m_deviceSelector->refreshAction());
    cameraMenu->addAction(controller.openCameraAction());
    cameraMenu->addAction(controller.closeCameraAction());
    cameraMenu->addAction(controller.startContinuousGrabAction());
    cameraMenu->addAction(controller.stopContinuousGrabAction());
    cameraMenu->addAction(featureSerializer.saveAction());
    cameraMenu->addAction(featureSerializer.loadAction());

    // Empty for now: createToolBars and createDockWindows add one toggle for each bar and dock
    // they make.
    m_viewMenu = menuBar()->addMenu(tr("&View"));

    m_windowMenu = menuBar()->addMenu(tr("&Window"));
    // Filled at once and not only on aboutToShow, since the shortcuts of Next and Previous work
    // only once their actions sit in a widget such as this menu.
    updateWindowMenu();
    connect(m_windowMenu, &QMenu::aboutToShow, this, &MainWindow::updateWindowMenu);

    menuBar()->addSeparator();
    QMenu* helpMenu = menuBar()->addMenu(tr("&Help"));
    if (m_helpAvailable) {
        helpMenu->addAction(m_helpAction);
        helpMenu->addSeparator();
    }
    helpMenu->addAction(m_aboutAction);
}

// The actions decorated here belong to the controller and the serializers. The menus made earlier
// show the same action objects, so their entries take on the text, shortcut and icon set here as
// well.
void MainWindow::createToolBars() {
    CameraController& controller = CameraController::instance();
    FeatureSerializer& featureSerializer = FeatureSerializer::instance();
    auto decorate = [](QAction* action, const QString& text, const QString& toolTip,
                       const char* shortcut, const char* icon) {
        action->setText(text);
        action->setToolTip(toolTip);
        if (shortcut) action->setShortcut(nativeShortcut(shortcut));
        if (icon) action->setIcon(viewerIcon(QString::fromLatin1(icon)));
    };
    QAction* save = DataSerializer::instance().saveAction();
    decorate(save, tr("&Save Depth and Image Data..."), tr("Save depth and image data to files."),
             "Ctrl+S", ":/presentationlayer/Resources/document-save.png");
    decorate(controller.openCameraAction(), tr("&Open"), tr("Open camera connection."), "Ctrl+O",
             ":/presentationlayer/Resources/connect.png");
    decorate(controller.closeCameraAction(), tr("&Close"), tr("Close camera connection."), "Ctrl+L",
             ":/presentationlayer/Resources/disconnect.png");
    decorate(controller.startContinuousGrabAction(), tr("&Continuous Shot"),
             tr("Start continuous image acquisition."), "F7",
             ":/presentationlayer/Resources/media-playback-start.png");
    decorate(controller.stopContinuousGrabAction(), tr("&Stop"), tr("Stop image acquisition."),
             "F8", ":/presentationlayer/Resources/media-playback-stop.png");
    decorate(featureSerializer.loadAction(), tr("&Load Features"),
             tr("Load camera features from a file."), nullptr, nullptr);
    decorate(featureSerializer.saveAction(), tr("&Save Features"),
             tr("Save camera features to a file."), nullptr, nullptr);

    QToolBar* selectorBar = addToolBar(tr("Camera Selector"));
    // saveState and restoreState know a toolbar or dock by its object name, so changing one loses
    // that part of a stored layout.
    selectorBar->setObjectName(QStringLiteral("ToolbarCameraSelector"));
    selectorBar->addWidget(m_deviceSelector);
    m_viewMenu->addAction(selectorBar->toggleViewAction());

    QToolBar* fileBar = addToolBar(tr("File Toolbar"));
    fileBar->setObjectName(QStringLiteral("FileToolBar"));
    fileBar->addAction(save);
    m_viewMenu->addAction(fileBar->toggleViewAction());

    QToolBar* cameraBar = addToolBar(tr("Camera Control"));
    cameraBar->setObjectName(QStringLiteral("ToolbarCameraControl"));
    cameraBar->addAction(controller.openCameraAction());
    cameraBar->addAction(controller.closeCameraAction());
    cameraBar->addSeparator();
    cameraBar->addAction(controller.startContinuousGrabAction());
    cameraBar->addAction(controller.stopContinuousGrabAction());
    m_viewMenu->addAction(cameraBar->toggleViewAction());
}

void MainWindow::createDockWindows() {
    CameraController& controller = CameraController::instance();
    FeatureSerializer& featureSerializer = FeatureSerializer::instance();
    // Before any view is made: createSubWindow connects each view to this controller.
    m_pointPickingController = new PointPickingController(this);
    // The feature tree is the dock used most: the left column runs down to the window's bottom
    // edge, beside the message log rather than above it.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    m_featureTreeDock = new FeatureTreeDock(tr("Camera Features"), this);
    m_featureTreeDock->setObjectName(QStringLiteral("FeatureTreeWindow"));
    m_featureTreeDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    addDockWidget(Qt::LeftDockWidgetArea, m_featureTreeDock);
    m_viewMenu->addAction(m_featureTreeDock->toggleViewAction());

    m_docWindowDock = new DocWindowDock(tr("Documentation"));
    m_docWindowDock->setObjectName(QStringLiteral("DocumentationWindow"));
    m_docWindowDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea |
                                     Qt::BottomDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, m_docWindowDock);
    m_viewMenu->addAction(m_docWindowDock->toggleViewAction());

    m_pickedPointInfoDock = new PickedPointInfoDock(tr("Pixel Information"));
    m_pickedPointInfoDock->setObjectName(QStringLiteral("PointPickingWindow"));
    m_pickedPointInfoDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::LeftDockWidgetArea, m_pickedPointInfoDock);
    m_viewMenu->addAction(m_pickedPointInfoDock->toggleViewAction());

    m_logWindow = new LogWindow(QStringLiteral("Message Log"), this);
    m_logWindow->setObjectName(tr("FeatureLogWindow"));
    m_logWindow->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, m_logWindow);
    m_viewMenu->addAction(m_logWindow->toggleViewAction());

    QAction* clearPicked = m_pointPickingController->clearPickedPointAction();
    clearPicked->setShortcut(nativeShortcut("Alt+C"));
    // No menu or toolbar here shows this action; adding it to the window itself is what makes
    // Alt+C work.
    addAction(clearPicked);

    connect(&controller, &CameraController::cameraConnected, m_featureTreeDock,
            &FeatureTreeDock::setCamera);
    connect(
        &controller, &CameraController::cameraConnected, m_pointPickingController,
        [controller = m_pointPickingController](Camera* camera) { controller->setCamera(camera); });
    // The tree must let go of the node maps while the camera still has them, so this hangs on the
    // earlier of the two disconnect signals.
    connect(&controller, &CameraController::cameraToBeDisconnected, m_featureTreeDock,
            &FeatureTreeDock::removeCamera);
    connect(&controller, &CameraController::cameraToBeDisconnected, m_pointPickingController,
            &PointPickingController::removeCamera);
    // Frames a feature load: callbacks go off at the start and on again at the end, so that the
    // tree does not follow each single change while the file is applied. nodeMapRefreshRequest has
    // it reread everything.
    connect(&featureSerializer, &FeatureSerializer::featureStreamLoadStarted, m_featureTreeDock,
            &FeatureTreeDock::disableNodeCallbacks);
    connect(&featureSerializer, &FeatureSerializer::featureStreamLoadFinished, m_featureTreeDock,
            &FeatureTreeDock::enableNodeCallbacks);
    connect(&featureSerializer, &FeatureSerializer::nodeMapRefreshRequest, m_featureTreeDock,
            &FeatureTreeDock::nodeMapRefresh);
    connect(m_featureTreeDock, &FeatureTreeDock::currentNodeChanged, m_docWindowDock,
            &DocWindowDock::setCurrentNode);
    connect(m_pointPickingController, &PointPickingController::pickedPointInfoAvailable,
            m_pickedPointInfoDock, &PickedPointInfoDock::setPickedPointInfo);
    connect(m_pointPickingController, &PointPickingController::pickedPointCleared,
            m_pickedPointInfoDock, &PickedPointInfoDock::clearPickedPoint);

    tabifyDockWidget(m_logWindow, m_docWindowDock);
    m_logWindow->show();
    m_logWindow->raise();
}

// Makes a view, wires it to point picking, wraps it in a sub-window and attaches it to an open
// camera. Both switches must know a type: one missing in the first returns null before a title
// number is used up, one missing only in the second does so after.
QMdiSubWindow* MainWindow::createSubWindow(int windowType) {
    static const QString titles[] = {tr("Confidence Map"), tr("Intensity Image"), tr("Point Cloud"),
                                     tr("Range Map")};
    int group = -1;
    ViewBase* view = nullptr;
    switch (windowType) {
        case wtConfidenceMap:
            group = 0;
            break;
        case wtIntensityImage:
            group = 1;
            break;
        case wtPointCloudIntensity:
        case wtPointCloudDistance:
            group = 2;
            break;
        case wtRangeMapGray:
        case wtRangeMapColor:
            group = 3;
            break;
        default:
            return nullptr;
    }
    // Both colourings of a view share one counter, and closing a window gives no number back:
    // after Range Map and Range Map #2 the next is #3, even if the second was closed.
    const int number = ++m_titleCounters[static_cast<size_t>(group)];
    switch (windowType) {
        case wtConfidenceMap:
            view = new ConfidenceMapView;
            break;
        case wtIntensityImage:
            view = new IntensityImageView;
            break;
        case wtPointCloudIntensity:
            view = new PointCloudView(PointCloudView::Intensity);
            break;
        case wtPointCloudDistance:
            view = new PointCloudView(PointCloudView::DistanceZ);
            break;
        // A new range map converts as the camera announced last, not as the default.
        case wtRangeMapGray:
            view = new RangeMapView(false, Camera::radialDistancesInUse());
            break;
        case wtRangeMapColor:
            view = new RangeMapView(true, Camera::radialDistancesInUse());
            break;
        default:
            return nullptr;
    }

    // Picks from every view go to the one controller, which sends the result back to all views,
    // the picked one included, so that all hear of the same point. Qt ends these connections when
    // the view is deleted.
    connect(view, &ViewBase::pointPicked, m_pointPickingController,
            &PointPickingController::handlePointPicking);
    connect(m_pointPickingController, &PointPickingController::pickedPointInfoAvailable, view,
            &ViewBase::setPickedPointInfo);
    connect(m_pointPickingController, &PointPickingController::pickedPointCleared, view,
            &ViewBase::clearPickedPoint);
    connect(m_pointPickingController, &PointPickingController::pointPickingEnabled, view,
            &ViewBase::enablePointPicking);

    QString title = titles[group];
    if (number > 1) title += QStringLiteral(" #%1").arg(number);
    view->setWindowTitle(title);

    QMdiSubWindow* window = m_mdiArea->addSubWindow(view);
    window->setWindowIcon(windowTypeIcon(windowType));
    // Closing destroys the sub-window with its view, so a pointer to it kept across events must be
    // guarded, as updateWindowMenu does.
    window->setAttribute(Qt::WA_DeleteOnClose);
    CameraController& controller = CameraController::instance();
    // cameraConnected has already passed for a window opened during a connection, so it is
    // attached here.
    if (controller.isCameraOpen()) connectWindowToCamera(window, controller.camera());

    view->show();
    // A point picked earlier is shown in the new view too, which missed the signal. The shared
    // pointer is null when there is no picked point.
    if (const QSharedPointer<PickedPointInfo> picked = m_pointPickingController->pickedPointInfo())
        view->setPickedPointInfo(*picked);
    return window;
}

void MainWindow::createDefaultSubWindows() {
    createSubWindow(wtIntensityImage);
    createSubWindow(wtRangeMapColor);
    QMdiSubWindow* last = createSubWindow(wtPointCloudDistance);
    m_mdiArea->tileSubWindows();
    if (last) m_mdiArea->setActiveSubWindow(last);
}

void MainWindow::connectWindowToCamera(QMdiSubWindow* window, Camera* camera) {
    if (!camera || !window) return;
    auto* view = qobject_cast<ViewBase*>(window->widget());
    if (!view) return;
    // The view takes the data in the grab thread and hands the conversion to its workers.
    view->attachSource(camera, &Camera::depthDataAvailable);
    // Range maps also follow the camera's announcements about radial distances. The unique
    // connection keeps a second call for the same pair from delivering the signal twice.
    if (auto* range = dynamic_cast<RangeMapView*>(view))
        connect(camera, &Camera::useRadialDistances, range, &RangeMapView::setUseRadialDistance,
                Qt::UniqueConnection);
}

void MainWindow::disconnectWindowFromCamera(QMdiSubWindow* window, Camera* camera) {
    if (!camera || !window) return;
    if (auto* view = qobject_cast<ViewBase*>(window->widget())) view->detachSource(camera);
}

void MainWindow::connectAllWindowsToCamera(Camera* camera) {
    if (!camera) return;
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        connectWindowToCamera(window, camera);
}

void MainWindow::disconnectAllWindowsFromCamera(Camera* camera) {
    if (!camera) return;
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        disconnectWindowFromCamera(window, camera);
}

void MainWindow::markAllWindowsCameraClosed() {
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* view = qobject_cast<ViewBase*>(window->widget())) view->markSourceClosed();
}

void MainWindow::updateWindowMenu() {
    m_windowMenu->clear();
    m_windowMenu->addAction(m_newPointCloudIntensityAction);
    m_windowMenu->addAction(m_newPointCloudColorAction);
    m_windowMenu->addAction(m_newRangeMapColorAction);
    m_windowMenu->addAction(m_newRangeMapGrayAction);
    m_windowMenu->addAction(m_newIntensityImageAction);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_closeAction);
    m_windowMenu->addAction(m_closeAllAction);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_tileAction);
    m_windowMenu->addAction(m_cascadeAction);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_nextAction);
    m_windowMenu->addAction(m_previousAction);
    m_windowMenu->addAction(m_windowMenuSeparator);

    const QList<QMdiSubWindow*> windows = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    m_windowMenuSeparator->setVisible(!windows.isEmpty());
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* window = windows.at(i);
        // The first nine get a digit as keyboard mnemonic: index 0 gives "&1 Intensity Image",
        // index 9 gives "10 Intensity Image", since a mnemonic is one character. The title is
        // filled in last, so a percent sign in it is not taken for a placeholder.
        const QString text = (i < 9 ? QStringLiteral("&%1 %2") : QStringLiteral("%1 %2"))
                                 .arg(i + 1)
                                 .arg(window->windowTitle());
        QAction* action = m_windowMenu->addAction(text);
        action->setShortcut(QKeySequence());
        action->setCheckable(true);
        action->setChecked(window == m_mdiArea->activeSubWindow());
        QMdiArea* area = m_mdiArea;
        // An entry stays in the menu until the next rebuild, while its sub-window may be closed
        // and deleted; the guarded pointer then turns null and the entry does nothing.
        QPointer<QMdiSubWindow> target(window);
        connect(action, &QAction::triggered, area, [area, target] {
            if (target) area->setActiveSubWindow(target);
        });
    }
}

// The settings come first, since closing the sub-windows changes what there is to store. The
// controller and the serializers shut down while the views still exist. The final accept lets the
// window close even if a sub-window stayed open.
void MainWindow::closeEvent(QCloseEvent* event) {
    writeSettings();
    CameraController::instance().shutDown();
    DataSerializer::instance().shutDown();
    FeatureSerializer::instance().shutDown();
    m_mdiArea->closeAllSubWindows();
    QMainWindow::closeEvent(event);
    event->accept();
}

// False means that the geometry or the toolbar and dock state was missing or unreadable, and the
// constructor then sets the default size. That also replaces a geometry that was restored before
// the state failed.
bool MainWindow::readSettings() {
    QSettings settings;
    if (!restoreGeometry(settings.value(QStringLiteral("MainWindow/geometry")).toByteArray()))
        return false;
    if (!restoreState(settings.value(QStringLiteral("MainWindow/windowState")).toByteArray(), 0))
        return false;
    // Entry i goes to the i-th dock that findChildren lists, as in writeSettings. With four docks
    // and three stored entries the fourth keeps what restoreState gave it; surplus entries are
    // ignored.
    const QList<QDockWidget*> docks = findChildren<QDockWidget*>();
    const int n = settings.beginReadArray(QStringLiteral("MainWindow/docks"));
    for (int i = 0; i < n && i < docks.size(); ++i) {
        settings.setArrayIndex(i);
        QDockWidget* dock = docks.at(i);
        dock->setVisible(settings.value(QStringLiteral("visible"), true).toBool());
        if (settings.value(QStringLiteral("floating"), false).toBool()) {
            dock->setGeometry(settings.value(QStringLiteral("geometry")).toRect());
            dock->setFloating(true);
            dock->update();
            // 16777215 is the largest size Qt allows a widget, so the two calls lift the limits on
            // resizing a floating dock.
            dock->setMaximumSize(16777215, 16777215);
            dock->setMinimumSize(1, 1);
        }
    }
    settings.endArray();
    return true;
}

// Recreates the stored windows in the order they were made and returns true if at least one came
// about. A missing list has size 0 and gives false.
bool MainWindow::restoreSubwindows() {
    QSettings settings;
    const int m = settings.beginReadArray(QStringLiteral("Windows"));
    bool created = false;
    for (int i = 0; i < m; ++i) {
        settings.setArrayIndex(i);
        const bool visible = settings.value(QStringLiteral("visible"), true).toBool();
        const bool maximized = settings.value(QStringLiteral("maximized"), false).toBool();
        const QRect geometry = settings.value(QStringLiteral("geometry"), QRect()).toRect();
        const int type =
            windowTypeFromName(settings.value(QStringLiteral("windowType")).toString());
        if (type == 0) {
            logError(QStringLiteral("MainWindow::restoreSubwindows"),
                     tr("Tried to load unknown view."));
            continue;
        }
        QMdiSubWindow* window = createSubWindow(type);
        if (!window) continue;
        created = true;
        // An entry without a stored rectangle yields an invalid one, and the window keeps the
        // place the area gave it.
        if (geometry.isValid()) window->setGeometry(geometry);
        if (maximized) window->showMaximized();
        // Last, because showMaximized also shows a window that was stored as hidden.
        window->setVisible(visible);
    }
    settings.endArray();
    return created;
}

void MainWindow::writeSettings() {
    QSettings settings;
    settings.setValue(QStringLiteral("MainWindow/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("MainWindow/windowState"), saveState(0));

    const QList<QDockWidget*> docks = findChildren<QDockWidget*>();
    settings.beginWriteArray(QStringLiteral("MainWindow/docks"), docks.size());
    for (int i = 0; i < docks.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("visible"), docks.at(i)->isVisible());
        settings.setValue(QStringLiteral("floating"), docks.at(i)->isFloating());
        settings.setValue(QStringLiteral("geometry"), docks.at(i)->geometry());
    }
    settings.endArray();

    // Each sub-window is stored with its own view: a list of sub-windows and a separate list
    // of views found among the area's descendants need not line up (a view's own children or
    // a sub-window closing meanwhile shift one against the other).
    const QList<QMdiSubWindow*> windows = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    // Old entries go first: a shorter list would leave keys of former windows behind, and an entry
    // that stores no windowType now would inherit the one from last time.
    settings.remove(QStringLiteral("Windows"));
    settings.beginWriteArray(QStringLiteral("Windows"), windows.size());
    const QString context = QStringLiteral("MainWindow::writeSettings");
    for (int i = 0; i < windows.size(); ++i) {
        settings.setArrayIndex(i);
        QMdiSubWindow* window = windows.at(i);
        settings.setValue(QStringLiteral("visible"), window->isVisible());
        settings.setValue(QStringLiteral("geometry"), window->geometry());
        settings.setValue(QStringLiteral("maximized"), window->isMaximized());
        auto* view = qobject_cast<ViewBase*>(window->widget());
        const int type = windowTypeOf(view);
        if (type != 0) {
            settings.setValue(QStringLiteral("windowType"), windowTypeName(type));
        } else if (dynamic_cast<PointCloudView*>(view)) {
            // A point cloud of another colour mode is left out without a report.
        } else {
            logError(context, tr("Can not save unknown window type."));
        }
    }
    settings.endArray();
}

// Severities without a case, such as Notice, are logged as Info. The result is an int that
// onDisplayError casts back to the log's own level type.
int MainWindow::logLevelFor(AsyncErrorQueue::ErrorSeverity severity) {
    switch (severity) {
        case AsyncErrorQueue::Critical:
            return LumenViewer::Critical;
        case AsyncErrorQueue::Debug:
            return LumenViewer::Debug;
        case AsyncErrorQueue::Error:
            return LumenViewer::Error;
        case AsyncErrorQueue::Info:
            return LumenViewer::Information;
        case AsyncErrorQueue::Warning:
            return LumenViewer::Warning;
        default:
            return LumenViewer::Info;
    }
}

void MainWindow::onDisplayError(AsyncErrorQueue::ErrorSeverity severity, const QString& message,
                                const QString& details, const QString& source,
                                const QString& context, QWidget* parent) {
    // "Save failed" with the details "disk full" gives "Save failed (disk full)". Both texts are
    // filled in by one call, so a %2 inside the message stays as it is. Logging comes before any
    // return below, so an entry that gets no box still has its line.
    const QString text =
        details.isEmpty() ? message : QStringLiteral("%1 (%2)").arg(message, details);
    LogWindow::log(static_cast<LumenViewer::LogLevel>(logLevelFor(severity)), source, context,
                   text);

    // Every box runs its own event loop, in which the next entries of a burst arrive: without
    // a bound they would pile up boxes and nested loops. An entry whose box is open already,
    // or that finds kMaxOpenErrorBoxes open, stays a message-log line.
    const OpenErrorBox key{severity, message, details};
    if (std::find(m_openErrorBoxes.begin(), m_openErrorBoxes.end(), key) !=
            m_openErrorBoxes.end() ||
        m_openErrorBoxes.size() >= kMaxOpenErrorBoxes)
        return;

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (severity) {
        case AsyncErrorQueue::Critical:
        case AsyncErrorQueue::Error:
            icon = QMessageBox::Critical;
            break;
        case AsyncErrorQueue::Warning:
            icon = QMessageBox::Warning;
            break;
        case AsyncErrorQueue::Notice:
        case AsyncErrorQueue::Info:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    // On the heap and watched: a parent that goes away while the box runs takes the box along.
    const QPointer<QMessageBox> box = new QMessageBox(parent ? parent : centralWidget());
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setIcon(icon);
    box->setWindowTitle(windowTitle());
    // Messages carry texts of the camera and its exceptions: shown as they stand, never read
    // as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    if (!details.trimmed().isEmpty()) box->setDetailedText(details);
    box->setStandardButtons(QMessageBox::Close);
    box->setDefaultButton(QMessageBox::Close);
    // A message box takes its size from its layout, so a resize would not hold; a spacer 400
    // pixels wide in a new last row across all columns keeps it from being narrower. Any other
    // layout is left alone.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(400, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Entered before exec, since the entries to be compared with it arrive while exec runs.
    m_openErrorBoxes.push_back(key);
    const QPointer<MainWindow> self(this);
    box->exec();
    // The pointer is null, and nothing is deleted, if the parent took the box along. The window
    // itself may be gone as well, so no member is touched before self is tested.
    delete box.data();
    if (!self) return;
    // Searched again by value: boxes opened and closed inside exec may have moved the list. The
    // key is there exactly once, as a duplicate is turned away above.
    m_openErrorBoxes.erase(std::find(m_openErrorBoxes.begin(), m_openErrorBoxes.end(), key));
}

// The five texts are filled in by one call, so a percent sign in one of them is not expanded
// again. They become part of the markup, where %1 and %5 are used more than once.
void MainWindow::about() {
    const QString body =
        QStringLiteral(
            "<p align=\"center\"><font size=\"+1\"><b>%1 %2</b></font></p>"
            "<p align=\"center\"><font size=\"+1\">Version %3</font></p>"
            "<p align=\"center\"><font size=\"+1\">&copy; %4 %1</font></p>"
            "<p align=\"center\"><font size=\"+1\"><a href=\"https://%5\" style=\"color:#00bfff;"
            "text-decoration:underline\">%5</a></font></p>")
            .arg(ApplicationInfo::organizationName, ApplicationInfo::applicationTitle,
                 QCoreApplication::applicationVersion(), ApplicationInfo::releaseYear,
                 ApplicationInfo::productWebAddress);
    QMessageBox::about(
        this,
        tr("About %1 %2").arg(ApplicationInfo::organizationName, ApplicationInfo::applicationTitle),
        body);
}

// Tries to open the page first and reports only a failure. The message tells a page that exists
// but found no program from one that is not there.
void MainWindow::showHelp() {
    const QString page = docPath(0);
    if (openHelpFile(hcDisplayTopic, this, page, QStringLiteral("/depthscope.htm"))) return;
    // A help key that does nothing visible leaves the user guessing: the log and a box say why.
    const QString shown = QDir::toNativeSeparators(page);
    const QString message =
        QFileInfo(page).isFile()
            ? tr("No program could open the help page %1. Please open it in a web browser.")
                  .arg(shown)
            : tr("The help page %1 is missing: it belongs beside the program.").arg(shown);
    // Goes through the queue rather than straight to a box, so that onDisplayError logs it and
    // turns away a repeat while the first box is open.
    AsyncErrorQueue::instance()->post(AsyncErrorQueue::Warning, message, QString(), kSource,
                                      QStringLiteral("MainWindow::showHelp"), this);
}
