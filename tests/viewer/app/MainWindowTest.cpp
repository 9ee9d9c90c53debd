// The main window: its menus, tool bars and docks, title numbering, the Window menu, and the
// layout and sub-windows kept between runs. Creates point-cloud views, so it runs on X.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>
#include <memory>

#include "QtTestSupport.h"
#include "app/MainWindow.h"
#include "views/RangeMapView.h"

namespace {

DeviceSelector::ListDevices noDevices() {
    return [] { return DeviceSelector::Descriptors{}; };
}

// A main window with no camera and no producer. The camera object it creates for the empty
// selection fails to open; the window's error boxes are modal, so it is taken off the queue.
std::unique_ptr<MainWindow> makeWindow() {
    auto window = std::make_unique<MainWindow>(nullptr, noDevices());
    QObject::disconnect(AsyncErrorQueue::instance(), nullptr, window.get(), nullptr);
    return window;
}

struct MainWindowFixture : ::testing::Test {
    MainWindowFixture() { clearSettings(); }
    ~MainWindowFixture() override { clearSettings(); }
    static void clearSettings() {
        QSettings settings;
        settings.remove(QStringLiteral("MainWindow"));
        settings.remove(QStringLiteral("Windows"));
    }
    static QStringList titles(const MainWindow& window) {
        QStringList result;
        for (QMdiSubWindow* sub : window.mdiArea()->subWindowList(QMdiArea::CreationOrder))
            result << sub->windowTitle();
        return result;
    }
    static QStringList storedTypes() {
        QSettings settings;
        QStringList result;
        const int n = settings.beginReadArray(QStringLiteral("Windows"));
        for (int i = 0; i < n; ++i) {
            settings.setArrayIndex(i);
            result << settings.value(QStringLiteral("windowType")).toString();
        }
        settings.endArray();
        return result;
    }
};

TEST_F(MainWindowFixture, MenusToolBarsAndDocksAreBuiltInOrder) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    QStringList menus;
    for (QAction* action : window.menuBar()->actions())
        if (action->menu()) menus << action->menu()->title();
    EXPECT_EQ(menus, (QStringList{"&File", "Camera", "&View", "&Window", "&Help"}));

    QStringList bars;
    for (QToolBar* bar : window.findChildren<QToolBar*>())
        bars << bar->objectName();
    EXPECT_EQ(bars, (QStringList{"ToolbarCameraSelector", "FileToolBar", "ToolbarCameraControl"}));

    QStringList viewEntries;
    for (QAction* action : window.viewMenu()->actions())
        viewEntries << action->text();
    EXPECT_EQ(viewEntries,
              (QStringList{"Camera Selector", "File Toolbar", "Camera Control", "Camera Features",
                           "Documentation", "Pixel Information", "Message Log"}));

    QStringList docks;
    for (QDockWidget* dock : window.findChildren<QDockWidget*>())
        docks << dock->objectName();
    docks.sort();
    EXPECT_EQ(docks, (QStringList{"DocumentationWindow", "FeatureLogWindow", "FeatureTreeWindow",
                                  "PointPickingWindow"}));

    QStringList fileEntries;
    for (QAction* action : window.menuBar()->actions().front()->menu()->actions())
        fileEntries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(fileEntries, (QStringList{"&Save Depth and Image Data...", "-", "&Exit"}));
}

TEST_F(MainWindowFixture, FirstStartShowsThreeDefaultWindowsWithThePointCloudActive) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    EXPECT_EQ(titles(window), (QStringList{"Intensity Image", "Range Map", "Point Cloud"}));
    ASSERT_NE(window.mdiArea()->activeSubWindow(), nullptr);
    EXPECT_EQ(window.mdiArea()->activeSubWindow()->windowTitle(), QStringLiteral("Point Cloud"));
}

TEST_F(MainWindowFixture, TitlesCountPerGroupAndNeverCountDown) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    window.mdiArea()->closeAllSubWindows();
    viewertest::drainEvents();
    // One point cloud and one range map exist already (closed now): the counters go on.
    QMdiSubWindow* second = window.createSubWindow(wtPointCloudIntensity);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Point Cloud #2"));
    second->close();
    viewertest::drainEvents();
    EXPECT_EQ(window.createSubWindow(wtPointCloudDistance)->windowTitle(),
              QStringLiteral("Point Cloud #3"));
    EXPECT_EQ(window.createSubWindow(wtConfidenceMap)->windowTitle(),
              QStringLiteral("Confidence Map"));
    EXPECT_EQ(window.createSubWindow(wtRangeMapGray)->windowTitle(),
              QStringLiteral("Range Map #2"));
    EXPECT_EQ(window.createSubWindow(0), nullptr);
    EXPECT_EQ(window.createSubWindow(7), nullptr);
}

TEST_F(MainWindowFixture, WindowMenuNumbersTheFirstNineWithAccelerators) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    for (int i = 0; i < 7; ++i)
        window.createSubWindow(wtIntensityImage);
    window.mdiArea()->setActiveSubWindow(
        window.mdiArea()->subWindowList(QMdiArea::CreationOrder).at(1));
    emit window.windowMenu()->aboutToShow();
    QStringList entries;
    QStringList checked;
    for (QAction* action : window.windowMenu()->actions()) {
        if (!action->isCheckable()) continue;
        entries << action->text();
        if (action->isChecked()) checked << action->text();
    }
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries.at(0), QStringLiteral("&1 Intensity Image"));
    EXPECT_EQ(entries.at(8), QStringLiteral("&9 Intensity Image #7"));
    EXPECT_EQ(entries.at(9), QStringLiteral("10 Intensity Image #8"));
    EXPECT_EQ(checked, QStringList{QStringLiteral("&2 Range Map")});
}

TEST_F(MainWindowFixture, LayoutAndSubWindowsSurviveARestart) {
    QStringList expected{"wtRangeMapGray", "wtPointCloudIntensity", "wtConfidenceMap",
                         "wtIntensityImage", "wtRangeMapColor"};
    {
        auto windowPtr = makeWindow();
        MainWindow& window = *windowPtr;
        window.mdiArea()->closeAllSubWindows();
        viewertest::drainEvents();
        for (const QString& name : expected)
            window.createSubWindow(windowTypeFromName(name));
        // Activating raises a sub-window: the stacking order differs from creation order.
        window.mdiArea()->setActiveSubWindow(
            window.mdiArea()->subWindowList(QMdiArea::CreationOrder).front());
        window.findChild<QDockWidget*>(QStringLiteral("PointPickingWindow"))->hide();
        window.show();
        window.close();
    }
    EXPECT_EQ(storedTypes(), expected);
    auto restartedPtr = makeWindow();
    MainWindow& restarted = *restartedPtr;
    QStringList restored;
    for (QMdiSubWindow* sub : restarted.mdiArea()->subWindowList(QMdiArea::CreationOrder))
        restored << windowTypeName(windowTypeOf(qobject_cast<ViewBase*>(sub->widget())));
    EXPECT_EQ(restored, expected);
    EXPECT_FALSE(restarted.findChild<QDockWidget*>(QStringLiteral("PointPickingWindow"))
                     ->isVisibleTo(&restarted));
}

// Each element is stored with the sub-window's own widget: a sub-window that holds no view
// does not shift the types of the ones after it.
TEST_F(MainWindowFixture, StoredTypesBelongToTheirOwnSubWindows) {
    {
        auto windowPtr = makeWindow();
        MainWindow& window = *windowPtr;
        window.mdiArea()->closeAllSubWindows();
        viewertest::drainEvents();
        window.mdiArea()->addSubWindow(new QLabel(QStringLiteral("no view")))->show();
        window.createSubWindow(wtRangeMapColor);
        window.createSubWindow(wtIntensityImage);
        window.close();
    }
    EXPECT_EQ(storedTypes(), (QStringList{"", "wtRangeMapColor", "wtIntensityImage"}));
    // The element without a type is skipped at the restart, the others come back.
    auto restartedPtr = makeWindow();
    MainWindow& restarted = *restartedPtr;
    EXPECT_EQ(titles(restarted), (QStringList{"Range Map", "Intensity Image"}));
}

TEST_F(MainWindowFixture, UnknownStoredTypeIsSkippedAndAloneGivesTheDefaults) {
    {
        QSettings settings;
        settings.beginWriteArray(QStringLiteral("Windows"), 1);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("windowType"), QStringLiteral("wtHologram"));
        settings.endArray();
    }
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    EXPECT_EQ(titles(window), (QStringList{"Intensity Image", "Range Map", "Point Cloud"}));
}

TEST(MainWindowNames, WindowTypesAndSeveritiesMap) {
    for (int type = wtPointCloudIntensity; type <= wtRangeMapColor; ++type)
        EXPECT_EQ(windowTypeFromName(windowTypeName(type)), type);
    EXPECT_EQ(windowTypeFromName(QStringLiteral("wtUnknown")), 0);
    const std::pair<AsyncErrorQueue::ErrorSeverity, int> levels[] = {
        {AsyncErrorQueue::Critical, 512}, {AsyncErrorQueue::Error, 256},
        {AsyncErrorQueue::Warning, 128},  {AsyncErrorQueue::Notice, 32},
        {AsyncErrorQueue::Info, 64},      {AsyncErrorQueue::Debug, 16},
    };
    for (const auto& [severity, level] : levels)
        EXPECT_EQ(MainWindow::logLevelFor(severity), level) << severity;
}

}  // namespace
