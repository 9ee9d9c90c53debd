// The feature tree dock with a camera of the stub producer: the tree and title follow the
// camera, the user level and polling carry over to the next tree, a removal sends a null node
// first, and the dock keeps its width when the camera goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>

#include "StubProducerEnvironment.h"
#include "QtTestSupport.h"
#include "app/FeatureTreeDock.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"
#include "widgets/tree/FeatureTreeWidget.h"

namespace {

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new viewertest::StubProducerEnvironment(nullptr));

TEST(FeatureTreeDockTest, FollowsTheCameraAndKeepsPreferences) {
    QSettings().remove("UserLevel");
    QSettings().remove("FeaturePolling");
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    Camera camera(devices.front().uniqueName);
    ASSERT_TRUE(camera.open());

    FeatureTreeDock dock(QStringLiteral("Camera Features"));
    EXPECT_FALSE(dock.Refresh());
    EXPECT_EQ(dock.widget(), dock.placeholder());
    EXPECT_EQ(dock.sizeHint(), QSize(350, 10000));

    dock.setCamera(&camera);
    ASSERT_NE(dock.tree(), nullptr);
    EXPECT_EQ(dock.widget(), dock.tree());
    EXPECT_EQ(dock.windowTitle(), QStringLiteral("Features [%1]").arg(camera.getDisplayName()));
    EXPECT_TRUE(dock.tree()->isPolling());  // defaults: polling on, Beginner
    EXPECT_EQ(dock.tree()->levelBox()->currentIndex(), 0);
    EXPECT_TRUE(dock.Refresh());

    dock.tree()->setPolling(false);
    dock.tree()->levelBox()->setCurrentIndex(2);  // as the user picks "Guru"
    emit dock.tree()->levelBox()->activated(2);
    QSignalSpy current(&dock, &FeatureTreeDock::currentNodeChanged);
    dock.removeCamera();
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.front().front().value<GenApi::INode*>(), nullptr);
    EXPECT_EQ(dock.tree(), nullptr);
    EXPECT_EQ(dock.widget(), dock.placeholder());
    EXPECT_EQ(dock.windowTitle(), "Features");
    EXPECT_EQ(QSettings().value("UserLevel").toInt(), 2);
    EXPECT_FALSE(QSettings().value("FeaturePolling").toBool());

    dock.setCamera(&camera);
    ASSERT_NE(dock.tree(), nullptr);
    EXPECT_FALSE(dock.tree()->isPolling());
    EXPECT_EQ(dock.tree()->levelBox()->currentIndex(), 2);
    dock.disableNodeCallbacks();
    dock.enableNodeCallbacks();
    dock.nodeMapRefresh();
    dock.removeCamera();
    camera.close();
}

// The camera closes (a queued call, as from the tool bar) while the first search of its tree
// runs: the search ends on a whole widget, the tree goes afterwards, and a new tree searches.
TEST(FeatureTreeDockTest, CameraClosedDuringTheFirstSearch) {
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    Camera camera(devices.front().uniqueName);
    ASSERT_TRUE(camera.open());
    FeatureTreeDock dock(QStringLiteral("Camera Features"));
    dock.setCamera(&camera);
    ASSERT_NE(dock.tree(), nullptr);
    QPointer<FeatureTreeWidget> tree = dock.tree();
    QSignalSpy matches(tree.data(), &FeatureTreeWidget::filterMatchesChanged);
    QMetaObject::invokeMethod(
        &dock, [&dock] { dock.removeCamera(); }, Qt::QueuedConnection);
    tree->searchField()->setText(QStringLiteral("Width"));
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(matches.count(), 1);
    EXPECT_EQ(tree->featureTreeView()->highlighter()->searchText, QStringLiteral("Width"));
    viewertest::drainEvents();
    EXPECT_TRUE(tree.isNull());
    EXPECT_EQ(dock.widget(), dock.placeholder());

    dock.setCamera(&camera);
    ASSERT_NE(dock.tree(), nullptr);
    dock.tree()->searchField()->setText(QStringLiteral("Width"));
    EXPECT_EQ(dock.tree()->featureTreeView()->highlighter()->searchText, QStringLiteral("Width"));
    dock.removeCamera();
    camera.close();
}

// Closing the camera keeps the dock as wide as the user saw it, whether the tree's minimum
// width or the user widened the column beyond the room the window gave it; the user can still
// narrow it afterwards.
TEST(FeatureTreeDockTest, ClosingTheCameraKeepsTheDocksWidth) {
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    Camera camera(devices.front().uniqueName);
    ASSERT_TRUE(camera.open());
    // A column beside the views, narrower than the tree, as Pixel Information asks for.
    struct Neighbour : QLabel {
        QSize sizeHint() const override { return {256, 200}; }
    };
    QMainWindow window;
    window.setCentralWidget(new QMdiArea);
    auto* dock = new FeatureTreeDock(QStringLiteral("Camera Features"), &window);
    window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    auto* neighbour = new QDockWidget(QStringLiteral("Neighbour"), &window);
    neighbour->setWidget(new Neighbour);
    window.addDockWidget(Qt::LeftDockWidgetArea, neighbour);
    window.resize(1152, 720);
    window.show();
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return window.isVisible(); }));
    viewertest::drainEvents();
    const int column = dock->width();
    for (const int widened : {0, 80}) {
        SCOPED_TRACE(widened);
        dock->setCamera(&camera);
        viewertest::drainEvents();
        ASSERT_GT(dock->width(), column) << "the tree needs more than the column's room";
        if (widened) {
            window.resizeDocks({dock}, {dock->width() + widened}, Qt::Horizontal);
            viewertest::drainEvents();
        }
        const int seen = dock->width();
        auto* central = window.centralWidget();
        const QRect views = central->geometry();
        dock->removeCamera();
        viewertest::drainEvents();
        EXPECT_EQ(dock->width(), seen);
        EXPECT_EQ(central->geometry(), views) << "the views jumped";
    }
    window.resizeDocks({dock}, {column}, Qt::Horizontal);
    viewertest::drainEvents();
    EXPECT_EQ(dock->width(), column);
    camera.close();
}

}  // namespace
