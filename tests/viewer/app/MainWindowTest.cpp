// The main window: its menus, tool bars and docks, title numbering, the Window menu, the
// layout and sub-windows kept between runs, and the error boxes of the error queue. Creates
// point-cloud views, so it runs on X.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "ViewTestData.h"
#include "app/CameraController.h"
#include "app/FeatureTreeDock.h"
#include "app/ApplicationStartup.h"
#include "app/MainWindow.h"
#include "app/SaveDialog.h"
#include "base/Documentation.h"
#include "logging/LogWindow.h"
#include "views/PickedPointInfoDock.h"
#include "views/RangeMapView.h"
#include "widgets/tree/FeatureTreeWidget.h"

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

// What an error box showed, read while it was open.
struct ShownBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
    QString details;
    QWidget* parent;
    Qt::WindowModality modality;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    int openBoxes;  // error boxes visible at that moment, this one included
};

// Runs `trigger` while a timer reads and closes every error box that opens, as a user would,
// once the error queue holds nothing more: a burst has then opened all the boxes it opens.
std::vector<ShownBox> closeBoxesDuring(const std::function<void()>& trigger) {
    std::vector<ShownBox> shown;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || AsyncErrorQueue::instance()->count() > 0) return;
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++open;
        shown.push_back({box->icon(), box->windowTitle(), box->text(), box->textFormat(),
                         box->detailedText(), box->parentWidget(), box->windowModality(),
                         box->standardButtons(), box->standardButton(box->defaultButton()), open});
        box->button(QMessageBox::Close)->click();
    });
    closer.start();
    trigger();
    viewertest::drainEvents();
    closer.stop();
    return shown;
}

// The message-log rows (level, message) of the entries whose text starts with `prefix`,
// oldest first.
std::vector<std::pair<QString, QString>> logRows(const MainWindow& window, const QString& prefix) {
    viewertest::drainEvents();
    std::vector<std::pair<QString, QString>> rows;
    const QAbstractItemModel* model = window.logWindow()->model();
    for (int r = model->rowCount() - 1; r >= 0; --r) {
        const QString message = model->index(r, 3).data().toString();
        if (message.startsWith(prefix))
            rows.emplace_back(model->index(r, 0).data().toString(), message);
    }
    return rows;
}

void showError(MainWindow& window, AsyncErrorQueue::ErrorSeverity severity, const QString& message,
               const QString& details, QWidget* parent = nullptr) {
    QMetaObject::invokeMethod(&window, "onDisplayError", Qt::DirectConnection,
                              Q_ARG(AsyncErrorQueue::ErrorSeverity, severity),
                              Q_ARG(QString, message), Q_ARG(QString, details),
                              Q_ARG(QString, QStringLiteral("Camera")),
                              Q_ARG(QString, QStringLiteral("Test::run")), Q_ARG(QWidget*, parent));
}

// Gives the window the error queue back (makeWindow takes it off), once the entries the start
// left are delivered to nobody.
bool reconnectErrorQueue(MainWindow& window) {
    viewertest::drainEvents();
    return QObject::connect(AsyncErrorQueue::instance(),
                            SIGNAL(displayError(AsyncErrorQueue::ErrorSeverity, QString, QString,
                                                QString, QString, QWidget*)),
                            &window,
                            SLOT(onDisplayError(AsyncErrorQueue::ErrorSeverity, QString, QString,
                                                QString, QString, QWidget*)));
}

TEST_F(MainWindowFixture, ErrorBoxAndLogLinePerSeverity) {
    const struct {
        AsyncErrorQueue::ErrorSeverity severity;
        QString message;
        QString details;
        QMessageBox::Icon icon;
        QString level;   // message-log column
        QString logged;  // message-log text
        QString shownDetails;
    } kCases[] = {
        {AsyncErrorQueue::Critical, "E1 Camera lost.", "GenTL error -1010", QMessageBox::Critical,
         "Critical", "E1 Camera lost. (GenTL error -1010)", "GenTL error -1010"},
        {AsyncErrorQueue::Error, "E2 Failed to save.", "", QMessageBox::Critical, "Error",
         "E2 Failed to save.", ""},
        // Blanks are logged as details but give no details button.
        {AsyncErrorQueue::Warning, "E3 Slow link.", "   ", QMessageBox::Warning, "Warning",
         "E3 Slow link. (   )", ""},
        {AsyncErrorQueue::Notice, "E4 Note.", "", QMessageBox::Information, "Information",
         "E4 Note.", ""},
        {AsyncErrorQueue::Info, "E5 Info.", "x", QMessageBox::Information, "Information",
         "E5 Info. (x)", "x"},
        {AsyncErrorQueue::Debug, "E6 Debug.", "", QMessageBox::NoIcon, "Debug", "E6 Debug.", ""},
        // Texts from the camera are shown as they stand, never as markup.
        {AsyncErrorQueue::Error, "E7 <b>Model</b> & <i>serial</i>", "<p>node</p>",
         QMessageBox::Critical, "Error", "E7 <b>Model</b> & <i>serial</i> (<p>node</p>)",
         "<p>node</p>"},
    };
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message.toStdString());
        const auto shown =
            closeBoxesDuring([&] { showError(window, c.severity, c.message, c.details); });
        ASSERT_EQ(shown.size(), 1u);
        const ShownBox& box = shown.front();
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.title, QStringLiteral("depthscope"));
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_EQ(box.details, c.shownDetails);
        EXPECT_EQ(box.parent, window.centralWidget());
        EXPECT_EQ(box.modality, Qt::ApplicationModal);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        EXPECT_EQ(box.defaultButton, QMessageBox::Close);
        const auto rows = logRows(window, c.message.left(2));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().first, c.level);
        EXPECT_EQ(rows.front().second, c.logged);
    }
}

// Each box runs its own event loop, in which the rest of a burst arrives (newest first): the
// boxes open at once stay bounded, a repeat of an open box opens none, every entry is logged,
// and once the boxes are closed the next error opens a box again.
TEST_F(MainWindowFixture, BurstOfErrorsOpensBoundedBoxesAndLogsEveryEntry) {
    const struct {
        const char* name;
        QStringList posted;  // in posting order
        QStringList boxes;   // in the order they are closed, the top one first
    } kCases[] = {
        {"distinct", {"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8"}, {"X6", "X7", "X8"}},
        {"repeats", {"Y1", "Y1", "Y1", "Y1"}, {"Y1"}},
        {"repeats among others", {"Z1", "Z2", "Z1", "Z2"}, {"Z1", "Z2"}},
    };
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    ASSERT_TRUE(reconnectErrorQueue(window));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto shown = closeBoxesDuring([&] {
            // Posted by a worker thread before the GUI thread delivers any of them.
            std::thread([&] {
                for (const QString& message : c.posted)
                    AsyncErrorQueue::instance()->post(AsyncErrorQueue::Error, message, QString(),
                                                      "Camera", "Test::burst", nullptr);
            }).join();
            ASSERT_TRUE(viewertest::processEventsUntil(
                [] { return AsyncErrorQueue::instance()->count() == 0; }));
        });
        QStringList texts;
        int mostOpen = 0;
        for (const ShownBox& box : shown) {
            texts << box.text;
            mostOpen = std::max(mostOpen, box.openBoxes);
        }
        EXPECT_EQ(texts.join(" ").toStdString(), c.boxes.join(" ").toStdString());
        EXPECT_EQ(mostOpen, static_cast<int>(c.boxes.size()));
        EXPECT_LE(mostOpen, static_cast<int>(MainWindow::kMaxOpenErrorBoxes));
        EXPECT_EQ(logRows(window, c.posted.front().left(1)).size(),
                  static_cast<std::size_t>(c.posted.size()));
    }
    const auto after = closeBoxesDuring([] {
        AsyncErrorQueue::instance()->post(AsyncErrorQueue::Error, "X1", QString(), "Camera",
                                          "Test::burst", nullptr);
        viewertest::drainEvents();
    });
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().text, QStringLiteral("X1"));
}

QString readText(const char* path) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The help page names the views the Window menu opens, and no other, and gives the receive
// buffer limit the README gives.
TEST_F(MainWindowFixture, HelpPageAgreesWithTheProgram) {
    const QString help = readText(RG_HELP_PAGE).simplified();
    const QString readme = readText(RG_README);
    ASSERT_FALSE(help.isEmpty());
    ASSERT_FALSE(readme.isEmpty());
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    emit window.windowMenu()->aboutToShow();
    QStringList offered;
    for (QAction* action : window.windowMenu()->actions())
        offered << action->text();
    const struct {
        const char* view;   // as the page names it
        const char* entry;  // the Window menu entry that opens it
    } kViews[] = {
        {"point clouds coloured by intensity", "New Point Cloud Window (Intensity)"},
        {"point clouds coloured by intensity or by distance", "New Point Cloud Window (Color)"},
        {"range maps in gray", "New Range Map Window (Gray Values)"},
        {"range maps in gray or colour", "New Range Map Window (Color)"},
        {"the intensity image", "New Intensity Image Window"},
        {"confidence", "New Confidence Map Window"},
    };
    for (const auto& v : kViews)
        EXPECT_EQ(help.contains(QString::fromLatin1(v.view), Qt::CaseInsensitive),
                  offered.contains(QString::fromLatin1(v.entry)))
            << v.view << " / " << v.entry;

    const QRegularExpression rmem(QStringLiteral("net\\.core\\.rmem_max\\s*=\\s*(\\d+)"));
    const QRegularExpressionMatch inReadme = rmem.match(readme);
    ASSERT_TRUE(inReadme.hasMatch());
    QStringList inHelp;
    for (auto it = rmem.globalMatch(help); it.hasNext();)
        inHelp << it.next().captured(1);
    ASSERT_FALSE(inHelp.isEmpty());
    for (const QString& value : inHelp)
        EXPECT_EQ(value, inReadme.captured(1));
}

// F1 with the help page missing, or with no program to open it, says why in a box and in the
// message log; with both in place it opens the page and says nothing.
TEST_F(MainWindowFixture, HelpThatCannotBeShownIsReported) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    ASSERT_TRUE(reconnectErrorQueue(window));
    QAction* help = nullptr;
    for (QAction* action : window.menuBar()->actions().back()->menu()->actions())
        if (action->shortcuts().contains(QKeySequence(Qt::Key_F1))) help = action;
    ASSERT_NE(help, nullptr);
    const QString page = docPath(0);
    const QString shown = QDir::toNativeSeparators(page);
    const struct {
        const char* name;
        bool pagePresent;
        bool desktopOpens;
        QString box;  // empty: none
    } kCases[] = {
        {"page missing", false, true,
         "The help page " + shown + " is missing: it belongs beside the program."},
        {"no program", true, false,
         "No program could open the help page " + shown + ". Please open it in a web browser."},
        {"opened", true, true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QFile::remove(page);
        if (c.pagePresent) {
            QFile file(page);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<html></html>");
        }
        QList<QUrl> opened;
        const UrlOpener previous = setUrlOpener([&](const QUrl& url) {
            opened << url;
            return c.desktopOpens;
        });
        const auto boxes = closeBoxesDuring([&] {
            help->trigger();
            viewertest::drainEvents();
        });
        setUrlOpener(previous);
        QFile::remove(page);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.front().toLocalFile(), page);
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().text, c.box);
        EXPECT_EQ(boxes.front().icon, QMessageBox::Warning);
        const auto rows = logRows(window, c.box);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().first, QStringLiteral("Warning"));
    }
}

// The widget an entry names as the box's parent may go away while its box is open (the box is
// its child): the box goes with it, once, and later errors open boxes as before.
TEST_F(MainWindowFixture, ABoxWhoseParentGoesAwayGoesWithIt) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    QPointer<QWidget> parent = new QWidget(&window, Qt::Window);
    parent->show();
    QPointer<QMessageBox> seen;
    QTimer remover;
    remover.setInterval(5);
    QObject::connect(&remover, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->parentWidget() != parent) return;
        seen = box;
        delete parent.data();
    });
    remover.start();
    showError(window, AsyncErrorQueue::Error, QStringLiteral("P1 Parent goes."), QString(), parent);
    remover.stop();
    EXPECT_TRUE(parent.isNull());
    EXPECT_TRUE(seen.isNull());
    const auto shown = closeBoxesDuring(
        [&] { showError(window, AsyncErrorQueue::Error, QStringLiteral("P1 Parent goes."), {}); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().parent, window.centralWidget());
}

}  // namespace

// How an icon image looks on a background colour.
struct IconLook {
    int opaque = 0;       // pixels at least half covered
    int transparent = 0;  // pixels not covered at all
    int colours = 0;      // distinct colours among the opaque pixels
    int vanishing = 0;    // opaque pixels that, drawn on the background, are close to it
    bool grey = true;     // every pixel grey

    IconLook(const QImage& source, QColor background) {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        QImage drawn(image.size(), QImage::Format_ARGB32);
        drawn.fill(background);
        QPainter(&drawn).drawImage(0, 0, image);
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) ++transparent;
                if (qAlpha(pixel) > 0 &&
                    (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)))
                    grey = false;
                if (qAlpha(pixel) < 128) continue;
                ++opaque;
                seen.insert(pixel);
                const QRgb on = drawn.pixel(x, y);
                const int distance = std::max({std::abs(qRed(on) - background.red()),
                                               std::abs(qGreen(on) - background.green()),
                                               std::abs(qBlue(on) - background.blue())});
                if (distance < 25) ++vanishing;
            }
        colours = seen.size();
    }
};

// Every action with a picture -- tool bars, rescan, the new-window entries, the save dialog's
// buttons -- and the window icon show a drawing: not a flat square, sharp at every size a tool
// bar or menu asks for on normal and double-density screens, different from the others, and
// still readable on the dark window colour when disabled.
TEST_F(MainWindowFixture, IconsAreDrawingsThatStayReadableWhenDisabled) {
    ASSERT_TRUE(initApplicationResources());
    // The viewer's palette while the test runs: disabled looks are drawn against it.
    struct ViewerPalette {
        const QPalette saved = QApplication::palette();
        ViewerPalette() { QApplication::setPalette(viewerPalette()); }
        ~ViewerPalette() { QApplication::setPalette(saved); }
    } palette;
    const QColor window = viewerPalette().color(QPalette::Window);
    auto windowPtr = makeWindow();

    std::vector<std::pair<QString, QIcon>> icons = {{"window", windowPtr->windowIcon()}};
    for (QToolBar* bar : windowPtr->findChildren<QToolBar*>())
        for (QAction* action : bar->actions())
            if (!action->isSeparator() && !bar->widgetForAction(action)->inherits("DeviceSelector"))
                icons.emplace_back(action->text(), action->icon());
    icons.emplace_back("rescan", windowPtr->deviceSelector()->refreshAction()->icon());
    for (int type = wtPointCloudIntensity; type <= wtRangeMapColor; ++type)
        icons.emplace_back(windowTypeName(type), windowPtr->createSubWindow(type)->windowIcon());
    emit windowPtr->windowMenu()->aboutToShow();
    for (QAction* action : windowPtr->windowMenu()->actions())
        if (action->text().startsWith(QLatin1String("New "))) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    SaveDialog dialog;
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() != QLatin1String("Close"))
            icons.emplace_back(button->text(), button->icon());
    QStringList names;
    for (const auto& named : icons)
        names << named.first;
    EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(),
              "window|&Save Depth and Image Data...|&Open|&Close|&Continuous Shot|&Stop|rescan|"
              "wtPointCloudIntensity|wtPointCloudDistance|wtIntensityImage|wtConfidenceMap|"
              "wtRangeMapGray|wtRangeMapColor|Save|Save Sequence");

    std::vector<QImage> looks;
    for (const auto& [name, icon] : icons) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 24, 32, 48})
            EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
        const QImage normal = icon.pixmap(24, 24).toImage();
        const QImage disabled = icon.pixmap(24, 24, QIcon::Disabled).toImage();
        const IconLook enabledLook(normal, window);
        const IconLook disabledLook(disabled, window);
        EXPECT_GT(enabledLook.transparent, 0);
        EXPECT_GT(enabledLook.colours, 16);
        EXPECT_LT(enabledLook.vanishing * 5, enabledLook.opaque) << "enabled";
        EXPECT_NE(disabled, normal);
        EXPECT_TRUE(disabledLook.grey);
        EXPECT_LT(disabledLook.vanishing * 10, disabledLook.opaque) << "disabled";
        looks.push_back(normal);
    }
    // The window icon may be any drawing; the actions' drawings differ from one another, but
    // the save dialog's Save button shows the tool bar's save drawing.
    for (size_t i = 1; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j)
            if (icons[j].first != QLatin1String("Save")) {
                EXPECT_NE(looks[i], looks[j])
                    << icons[i].first.toStdString() << " / " << icons[j].first.toStdString();
            }
}

// The camera closes (removed, or closed by the user): every view that shows a frame marks it as
// the closed camera's last one.
TEST_F(MainWindowFixture, ViewsMarkTheLastFrameWhenTheCameraCloses) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    window.show();
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return window.isVisible(); }));
    const DepthDataSetPtr data = viewtest::makeFrame(8, 6, [](int c, int r) {
        return viewtest::Pixel{c * 10.0f, r * 10.0f, 1000.0f + c, std::uint16_t(100 * r)};
    });
    std::vector<ViewBase*> fed;
    for (QMdiSubWindow* sub : window.mdiArea()->subWindowList()) {
        auto* view = qobject_cast<ViewBase*>(sub->widget());
        ASSERT_NE(view, nullptr);
        view->setDepthData(data);
        fed.push_back(view);
    }
    ASSERT_TRUE(viewertest::processEventsUntil([&] {
        return std::all_of(fed.begin(), fed.end(), [](ViewBase* v) { return v->hasShownFrame(); });
    }));
    auto* empty = qobject_cast<ViewBase*>(window.createSubWindow(wtRangeMapGray)->widget());
    emit CameraController::instance().cameraDisconnected(nullptr);
    for (ViewBase* view : fed)
        EXPECT_TRUE(view->isMarkedSourceClosed()) << view->windowTitle().toStdString();
    EXPECT_FALSE(empty->isMarkedSourceClosed());
}

// On a first start the feature tree gets the room of the left column: at the size a first
// start takes on common screens (90 % of them), with camsim's features in the tree, the tree
// shows many rows while Pixel Information still shows all of its own.
TEST_F(MainWindowFixture, TheFeatureTreeGetsTheRoomOnFirstStart) {
    const struct {
        QSize screen;
        int rows;  // tree rows shown at least
    } kCases[] = {{{1280, 800}, 12}, {{1920, 1080}, 20}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.screen.width());
        clearSettings();
        featuretreetest::CamsimMap camsim;
        auto windowPtr = makeWindow();
        MainWindow& window = *windowPtr;
        auto* dock = window.findChild<FeatureTreeDock*>();
        ASSERT_NE(dock, nullptr);
        // What the dock shows once a camera is open: its features, the favourites open.
        auto* tree =
            new FeatureTreeWidget(QStringLiteral("Favorites"), nullptr, GenApi::Beginner, false);
        tree->addNodeMap(camsim.map(), "Norvex Vireo", "Device", true);
        dock->setWidget(tree);
        window.resize(c.screen * 9 / 10);
        window.show();
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return window.isVisible(); }));
        viewertest::drainEvents();
        FeatureTreeView* view = tree->featureTreeView();
        view->expandAll();
        viewertest::drainEvents();
        int shown = 0;
        for (QModelIndex i = view->model()->index(0, 0); i.isValid(); i = view->indexBelow(i))
            if (view->viewport()->rect().contains(view->visualRect(i))) ++shown;
        EXPECT_GE(shown, c.rows);
        auto* pixel = window.findChild<PickedPointInfoDock*>();
        QAbstractItemView* table = pixel->table();
        const QModelIndex last = table->model()->index(PickedPointInfoDock::RowCount - 1, 0);
        EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(last)));
        window.close();
        delete dock->widget();
    }
}

// At the size a first start gives the window on a small screen (1024 x 768), Pixel Information
// shows all its rows without scrolling and its names whole, and the message log shows every
// level and time whole.
TEST_F(MainWindowFixture, DocksShowTheirTextsWholeAtTheDefaultSize) {
    auto windowPtr = makeWindow();
    MainWindow& window = *windowPtr;
    window.resize(1024 * 9 / 10, 768 * 9 / 10);
    window.show();
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return window.isVisible(); }));
    viewertest::drainEvents();

    auto* pixel = window.findChild<PickedPointInfoDock*>();
    ASSERT_NE(pixel, nullptr);
    ASSERT_TRUE(pixel->isVisible());
    QAbstractItemView* table = pixel->table();
    const QRect shown = table->viewport()->rect();
    for (int row = 0; row < PickedPointInfoDock::RowCount; ++row) {
        const QModelIndex name = table->model()->index(row, 0);
        SCOPED_TRACE(name.data().toString().toStdString());
        EXPECT_TRUE(shown.contains(table->visualRect(name))) << "row cut off or scrolled away";
        EXPECT_LE(table->sizeHintForRow(row), table->visualRect(name).height() + 1);
    }
    EXPECT_LE(table->sizeHintForColumn(0), pixel->table()->columnWidth(0)) << "names elided";
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(table->verticalScrollBar()->isVisible());

    const QDateTime when(QDate(2026, 12, 28), QTime(20, 58, 48, 888));
    for (auto level : {LumenViewer::Debug, LumenViewer::Information, LumenViewer::Warning,
                       LumenViewer::Error, LumenViewer::Critical})
        LogWindow::log(level, QStringLiteral("Test"), QString(), QStringLiteral("sized"), &when);
    viewertest::drainEvents();
    QTreeView* log = window.logWindow()->view();
    const QFontMetrics metrics(log->font());
    const int textMargin =
        log->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, log) + 1;
    const int icon = log->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, log);
    for (int row = 0; row < log->model()->rowCount(); ++row) {
        const QString level = log->model()->index(row, 0).data().toString();
        EXPECT_GE(log->columnWidth(0), icon + metrics.horizontalAdvance(level) + 3 * textMargin)
            << level.toStdString();
    }
    EXPECT_GE(log->columnWidth(1), static_cast<QAbstractItemView*>(log)->sizeHintForColumn(1))
        << "time elided";
    EXPECT_GE(log->columnWidth(0), log->header()->sectionSizeHint(0));
    EXPECT_GE(log->columnWidth(1), log->header()->sectionSizeHint(1));
}
