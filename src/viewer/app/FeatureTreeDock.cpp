/*
 * Swaps the dock's content between a hint label and a feature tree that is built anew for each
 * camera. setCamera creates the tree, fills it with the camera's node maps and relays its current
 * node; removeCamera, which must run while those node maps still exist, takes the tree down and
 * puts the label back. Settings are read when a tree is created and written before it is
 * destroyed, so the next tree starts where the last one stopped. Without a tree the remaining
 * slots do nothing.
 */
#include "app/FeatureTreeDock.h"

#include <QMainWindow>
#include <QSettings>
#include <new>

#include "app/ApplicationInfo.h"
#include "datalayer/Camera.h"
#include "datalayer/CameraExceptions.h"
#include "logging/LogSources.h"
#include "widgets/tree/FeatureTreeWidget.h"
#include "widgets/WidgetHelpers.h"

namespace {
const QString kPollingKey = QStringLiteral("FeaturePolling");
const QString kUserLevelKey = QStringLiteral("UserLevel");
}  // namespace

FeatureTreeDock::FeatureTreeDock(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags), m_placeholder(new QLabel(this)) {
    m_placeholder->setTextFormat(Qt::RichText);
    m_placeholder->setText(tr("<i>Open a camera to display its features.</i>"));
    m_placeholder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_placeholder->setWordWrap(true);
    m_placeholder->setTextInteractionFlags(Qt::NoTextInteraction);
    m_placeholder->setFrameShape(QFrame::NoFrame);
    m_placeholder->setMargin(8);
    setWidget(m_placeholder);
}

FeatureTreeDock::~FeatureTreeDock() {
    // The tree is a child widget and outlives this body, so its polling state can still be read
    // here.
    saveTreeSettings();
}

void FeatureTreeDock::createFeatureTreeWidget() {
    QSettings settings;
    const int level = settings.value(kUserLevelKey, 0).toInt();
    // A stored number outside the range falls back: 7 gives Beginner, while 2 is kept as Guru.
    // Text that is no number reads as 0, which is Beginner.
    m_userLevel = level >= GenApi::Beginner && level <= GenApi::Invisible
                      ? static_cast<GenApi::EVisibility>(level)
                      : GenApi::Beginner;
    m_tree = new FeatureTreeWidget(ApplicationInfo::favoritesGroup, nullptr, GenApi::Beginner,
                                   isNodeDebugEnabled());
    m_tree->setAttribute(Qt::WA_DeleteOnClose);
    m_tree->setPolling(settings.value(kPollingKey, true).toBool());
    m_tree->setViewAllFavorites(true);
    m_tree->setMonitorMode(false);
    m_tree->setVisibility(m_userLevel);
    // Keeps the level for saveTreeSettings, which reads it from here and not from the tree.
    connect(m_tree, &FeatureTreeWidget::visibilityChanged, this,
            [this](GenApi::EVisibility level) { m_userLevel = level; });
    setWidget(m_tree);
    m_placeholder->hide();
}

void FeatureTreeDock::setCamera(Camera* camera) {
    // Drops the tree of an earlier camera first; on null this leaves the dock with the hint.
    removeCamera();
    if (!camera) return;
    m_camera = camera;
    const QString context = QStringLiteral("FeatureTreeDock::setCamera");
    const QString message = tr("Adding Node Map of Camera failed.");
    try {
        createFeatureTreeWidget();
        GenApi::INodeMap* device = camera->getDeviceNodeMap();
        if (!device) return;
        addNodemap(device, tr("Camera"), QStringLiteral("Device"));
        if (GenApi::INodeMap* module = camera->getDeviceModuleNodeMap())
            addNodemap(module, tr("Device Module"), QStringLiteral("DeviceModule"));
        if (GenApi::INodeMap* stream = camera->getDataStreamNodeMap())
            addNodemap(stream, tr("Data Stream"), QStringLiteral("DataStream"));
        // Kept in m_relay because its receiver is the dock: removeCamera must cut it before the
        // tree goes. The two connections below have the tree at both ends and end with it.
        m_relay = connect(m_tree, qOverload<GenApi::INode*>(&FeatureTreeWidget::onCurrentChanged),
                          this, &FeatureTreeDock::currentNodeChanged);
        connect(m_tree, &FeatureTreeWidget::pollingStateChanged, m_tree,
                &FeatureTreeWidget::setPolling);
        connect(m_tree, &FeatureTreeWidget::viewAllFavoritesStateChanged, m_tree,
                &FeatureTreeWidget::setViewAllFavorites);
        m_placeholder->hide();
        setWindowTitle(tr("Features [%1]").arg(camera->getDisplayName()));
    } catch (...) {
        // m_tree, once created, stays set after a failure, so the next removeCamera still cleans
        // it up.
        postCurrentCameraException(context, message);
    }
}

void FeatureTreeDock::removeCamera() {
    if (!m_camera || !m_tree) return;
    // The relay is cut and null sent before the tree is deleted, so that the last thing listeners
    // hear is that no node is current. The size is taken while the tree still holds the dock wide.
    disconnect(m_relay);
    emit currentNodeChanged(nullptr);
    const QSize size = this->size();
    saveTreeSettings();
    delete m_tree;
    m_tree = nullptr;
    m_camera = nullptr;
    setWindowTitle(tr("Features"));
    setWidget(m_placeholder);
    m_placeholder->show();
    keepSize(size);
}

// The tree's minimum width holds the dock wider than the column the window keeps for it: once
// the narrow hint replaces the tree, the column would fall back and every view beside it
// would jump. The window keeps the column as the user saw it instead.
void FeatureTreeDock::keepSize(const QSize& size) {
    auto* window = qobject_cast<QMainWindow*>(parentWidget());
    // A floating dock has its own size and a hidden one takes no column, so neither is touched.
    if (!window || isFloating() || !isVisible()) return;
    switch (window->dockWidgetArea(this)) {
        case Qt::LeftDockWidgetArea:
        case Qt::RightDockWidgetArea:
            window->resizeDocks({this}, {size.width()}, Qt::Horizontal);
            break;
        case Qt::TopDockWidgetArea:
        case Qt::BottomDockWidgetArea:
            window->resizeDocks({this}, {size.height()}, Qt::Vertical);
            break;
        default:
            break;
    }
}

void FeatureTreeDock::saveTreeSettings() {
    if (!m_tree) return;
    QSettings settings;
    settings.setValue(kUserLevelKey, static_cast<int>(m_userLevel));
    settings.setValue(kPollingKey, m_tree->isPolling());
}

void FeatureTreeDock::addNodemap(GenApi::INodeMap* nodeMap, const QString& displayName,
                                 const QString& roleName) {
    if (m_tree) m_tree->addNodeMap(nodeMap, displayName, roleName, true);
}

void FeatureTreeDock::copyToClipboard() {
    if (m_tree) m_tree->copyToClipboard();
}

bool FeatureTreeDock::Refresh() {
    if (!m_tree) return false;
    m_tree->refresh();
    return true;
}

void FeatureTreeDock::enableNodeCallbacks() {
    if (m_tree) m_tree->enableNodeCallbacks(true);
}

void FeatureTreeDock::disableNodeCallbacks() {
    if (m_tree) m_tree->enableNodeCallbacks(false);
}

void FeatureTreeDock::nodeMapRefresh() {
    if (m_tree) m_tree->refresh();
}
