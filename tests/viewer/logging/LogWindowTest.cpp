// The message log dock: entries before and after the dock are dropped, ids count from 1, rows
// and their echo as Qt messages, the row limit in the default and another order, replacing an
// entry, copying, the settings it keeps, and workers logging while the dock goes away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSettings>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace {

using LumenViewer::LogLevel;

// Removes the whole group, so column widths and sort order of an earlier test go too. A negative
// argument stores no limit and leaves the dock to its default; 0 is a real limit and is stored.
void resetSettings(int maxLogMessages = -1) {
    QSettings settings;
    settings.remove("LogWindow");
    if (maxLogMessages >= 0) settings.setValue("LogWindow/maxLogMessages", maxLogMessages);
}

// The settings are written before the dock is built, because the dock reads its row limit from
// them when it is constructed.
std::unique_ptr<LogWindow> makeDock(int maxLogMessages = -1) {
    resetSettings(maxLogMessages);
    return std::make_unique<LogWindow>("Message Log");
}

// Columns are 0 level, 1 time, 2 source and 3 message.
QString cell(const LogWindow& dock, int row, int column) {
    return dock.model()->index(row, column).data().toString();
}

// The id sits on the first column under a role of its own. A missing id reads as 0, the value log
// returns for a dropped entry.
int idOf(const LogWindow& dock, int row) {
    return dock.model()->index(row, 0).data(LogWindow::kIdRole).toInt();
}

// Runs first in this program: the ids count from the program's start.
TEST(LogWindowTest, EntriesWithoutADockAreDroppedAndIdsCountFromOne) {
    viewertest::MessageCapture capture;
    // A dropped entry returns 0 and uses up no id, since the first accepted one below still gets
    // 1.
    EXPECT_EQ(LogWindow::log(LumenViewer::Error, logSourceOpenGL, "checkOpenGL", "too early"), 0);
    viewertest::drainEvents();
    EXPECT_TRUE(capture.messages().empty()) << "not even echoed";

    auto dock = makeDock();
    EXPECT_EQ(LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "one"), 1);
    EXPECT_EQ(LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "two"), 2);
    viewertest::drainEvents();
    ASSERT_EQ(dock->model()->rowCount(), 2);
    // New rows appear at the top, so row 0 holds the second entry.
    EXPECT_EQ(idOf(*dock, 0), 2);
    EXPECT_EQ(cell(*dock, 0, 3), "two");

    // A nonzero id only means the entry was accepted. Its row and echo come when the GUI thread
    // handles events, and here the dock is gone by then.
    EXPECT_EQ(LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "queued, then dock gone"), 3);
    dock.reset();
    capture.clear();
    viewertest::drainEvents();
    EXPECT_EQ(LogWindow::log(LumenViewer::Error, logSourceApplication, "main", "too late"), 0);
    viewertest::drainEvents();
    EXPECT_TRUE(capture.messages().empty());
}

TEST(LogWindowTest, RowsAndEchoPerLevel) {
    // Per level: the text in the level column, the shorter text from exportData, the Qt message
    // type of the echo, and whether the row has an icon. Critical echoes as QtCriticalMsg like
    // Error, since Qt ends the program on a fatal message. The value 3 stands for a level without
    // a name.
    const struct {
        int level;
        const char* column;
        const char* shortText;
        QtMsgType echo;
        bool icon;
    } kLevels[] = {
        {LumenViewer::Debug, "Debug", "Debug", QtDebugMsg, true},
        {LumenViewer::Info, "Information", "Info", QtInfoMsg, true},
        {LumenViewer::Information, "Information", "Info", QtInfoMsg, true},
        {LumenViewer::Warning, "Warning", "Warning", QtWarningMsg, true},
        {LumenViewer::Error, "Error", "Error", QtCriticalMsg, true},
        {LumenViewer::Critical, "Critical", "Critical", QtCriticalMsg, true},
        {3, "NONE", "NONE", QtDebugMsg, false},
    };
    auto dock = makeDock();
    // A fixed time makes the time cell comparable as text; its 10 ms have to appear as ".010".
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    for (const auto& l : kLevels) {
        SCOPED_TRACE(l.column);
        viewertest::MessageCapture capture;
        const int id = LogWindow::log(static_cast<LogLevel>(l.level), logSourceFileIO,
                                      "Saver::save", "line one\r\nline two\nthree", &when);
        viewertest::drainEvents();
        // The rows share one time stamp, yet the latest has to be on top, so equal times must not
        // leave a new row further down.
        EXPECT_EQ(idOf(*dock, 0), id);
        EXPECT_EQ(cell(*dock, 0, 0), l.column);
        EXPECT_EQ(cell(*dock, 0, 1), "2024-05-06 07:08:09.010");
        EXPECT_EQ(cell(*dock, 0, 2), "File IO");
        // In the cell "\r\n" becomes one blank while a lone "\n" stays. The echo checked below
        // carries the message unchanged.
        EXPECT_EQ(cell(*dock, 0, 3), "line one line two\nthree");
        EXPECT_EQ(dock->model()->exportData(dock->model()->index(0, 0)).toString(), l.shortText);
        EXPECT_EQ(dock->model()->exportData(dock->model()->index(0, 2)).toString(), "File IO");
        EXPECT_EQ(!dock->model()->item(0, 0)->icon().isNull(), l.icon);
        EXPECT_FALSE(dock->model()->item(0, 3)->isEditable());
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, l.echo);
        EXPECT_EQ(messages[0].function, "Saver::save");
        EXPECT_EQ(messages[0].text,
                  QString(" %1: line one\r\nline two\nthree Source: File IO").arg(l.column));
    }
    EXPECT_EQ(dock->sizeHint().height(), 100);
}

TEST(LogWindowTest, DefaultLimitDropsTheOldest) {
    auto dock = makeDock();
    EXPECT_EQ(dock->maxLogMessages(), 200);
    viewertest::MessageCapture quiet;
    int first = 0;
    // One entry more than the limit of 200. With the newest on top, row 0 shows "200" and row 199
    // shows "1".
    for (int i = 0; i < 201; ++i) {
        const int id = LogWindow::log(LumenViewer::Info, logSourceCamera, "f", QString::number(i));
        if (i == 0) first = id;
    }
    viewertest::drainEvents();
    ASSERT_EQ(dock->model()->rowCount(), 200);
    EXPECT_EQ(cell(*dock, 0, 3), "200");
    EXPECT_EQ(cell(*dock, 199, 3), "1") << "entry 0 was dropped";
    EXPECT_NE(idOf(*dock, 199), first);

    dock->onClearAll();
    EXPECT_EQ(dock->model()->rowCount(), 0);
    // Clearing must also reset whatever the limit is measured by, or rows would be dropped before
    // 200 are there again. The extra entry afterwards pushes out "again 0".
    for (int i = 0; i < 200; ++i)
        LogWindow::log(LumenViewer::Info, logSourceCamera, "f", QString("again %1").arg(i));
    viewertest::drainEvents();
    EXPECT_EQ(dock->model()->rowCount(), 200) << "fills up again after clearing";
    LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "one more");
    viewertest::drainEvents();
    EXPECT_EQ(dock->model()->rowCount(), 200);
    EXPECT_EQ(cell(*dock, 199, 3), "again 1");
}

TEST(LogWindowTest, OtherSortOrderKeepsOrderAndDropsTheLastRow) {
    auto dock = makeDock(3);
    // Sorts by the level text: Critical, Debug, Error, Warning.
    dock->view()->header()->setSortIndicator(0, Qt::AscendingOrder);
    viewertest::MessageCapture quiet;
    const LogLevel levels[] = {LumenViewer::Warning, LumenViewer::Critical, LumenViewer::Error,
                               LumenViewer::Debug};
    for (const LogLevel l : levels) {
        LogWindow::log(l, logSourceCamera, "f", "m");
        // Handled one at a time, so each entry is sorted into rows that already exist. After three
        // entries the rows are Critical, Error, Warning; Debug goes in second and makes Warning
        // the fourth row, one over the limit.
        viewertest::drainEvents();
    }
    ASSERT_EQ(dock->model()->rowCount(), 3);
    EXPECT_EQ(cell(*dock, 0, 0), "Critical");
    EXPECT_EQ(cell(*dock, 1, 0), "Debug");
    EXPECT_EQ(cell(*dock, 2, 0), "Error") << "Warning, last in this order, was dropped";

    // A limit of 0 is valid and keeps no rows at all.
    auto none = makeDock(0);
    LogWindow::log(LumenViewer::Error, logSourceCamera, "f", "kept nowhere");
    viewertest::drainEvents();
    EXPECT_EQ(none->model()->rowCount(), 0);
}

TEST(LogWindowTest, UpdateReplacesARowInPlace) {
    auto dock = makeDock();
    viewertest::MessageCapture quiet;
    const int progress = LogWindow::log(LumenViewer::Info, logSourceFileIO, "f", "saving 10 %");
    LogWindow::log(LumenViewer::Info, logSourceFileIO, "f", "other");
    // Refers to the first entry by id while that entry is still queued. This works because the
    // queue is handled in order, so the row exists when the update is reached.
    const int update =
        LogWindow::logOrUpdate(LumenViewer::Warning, logSourceFileIO, "f", "saved", progress);
    // The update draws a new id for its return value, but the row goes on under the old one. Later
    // updates should therefore use the id of the first call.
    EXPECT_GT(update, progress);
    viewertest::drainEvents();
    ASSERT_EQ(dock->model()->rowCount(), 2);
    // Still below "other", which was logged after it: an update does not move the row to the top.
    EXPECT_EQ(cell(*dock, 1, 3), "saved");
    EXPECT_EQ(cell(*dock, 1, 0), "Warning");
    EXPECT_EQ(idOf(*dock, 1), progress) << "the row keeps its id";
    LogWindow::logOrUpdate(LumenViewer::Info, logSourceFileIO, "f", "gone row", 99999);
    viewertest::drainEvents();
    EXPECT_EQ(dock->model()->rowCount(), 3) << "an unknown id adds a row";
}

TEST(LogWindowTest, CopyRows) {
    auto dock = makeDock();
    viewertest::MessageCapture quiet;
    const QDateTime when(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
    LogWindow::log(LumenViewer::Info, "Camera", "f", "opened", &when);
    LogWindow::log(LumenViewer::Error, "File IO", "f", "disk\r\nfull", &when);
    viewertest::drainEvents();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString header = "Type\tTime\tSource\tMessage\n";
    // A copied row uses the long level name, separates columns by tabs and shows the message as
    // the cell does, with "\r\n" turned into a blank.
    const QString error = "Error\t2024-01-02 03:04:05.006\tFile IO\tdisk full\n";
    const QString info = "Information\t2024-01-02 03:04:05.006\tCamera\topened\n";

    dock->onCopySelected();
    EXPECT_EQ(clipboard->text(), header) << "nothing selected";
    dock->onCopyAll();
    // Rows are copied in the order shown, so the later entry comes first although both have the
    // same time.
    EXPECT_EQ(clipboard->text(), header + error + info);

    // Row 1 is the older entry, "opened".
    dock->view()->selectionModel()->select(dock->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dock->copy(true);
    EXPECT_EQ(clipboard->text(), header + info);

    // Without this the text of the previous copy would satisfy the check even if the key did
    // nothing.
    clipboard->clear();
    QKeyEvent copyKey(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    QApplication::sendEvent(dock->view(), &copyKey);
    EXPECT_EQ(clipboard->text(), header + info) << "the copy key copies the selected rows";

    dock->onClearSelected();
    ASSERT_EQ(dock->model()->rowCount(), 1);
    EXPECT_EQ(cell(*dock, 0, 3), "disk full");
}

TEST(LogWindowTest, KeepsItsSettings) {
    {
        // The inner scope ends the dock's life before its settings are read back below.
        auto dock = makeDock(50);
        dock->view()->setColumnWidth(2, 333);
    }
    QSettings settings;
    EXPECT_EQ(settings.value("LogWindow/maxLogMessages").toInt(), 50);
    EXPECT_EQ(settings.value("LogWindow/headerver").toInt(), 1);
    LogWindow restored("Message Log");
    EXPECT_EQ(restored.maxLogMessages(), 50);
    EXPECT_EQ(restored.view()->columnWidth(2), 333);

    resetSettings();
    LogWindow fresh("Message Log");
    EXPECT_GE(fresh.view()->columnWidth(1), 150);
    // Column 1 is the time; descending order puts the newest entry on top by default.
    EXPECT_EQ(fresh.view()->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(fresh.view()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// A row limit read back from the settings that is not a number from 0 to the largest falls
// back to the default with one warning in the log, and the log keeps its rows; the settings
// are repaired, so that the next start warns no more.
TEST(LogWindowTest, RowLimitFromTheSettingsIsChecked) {
    // The stored value, the limit the dock has to use and whether it has to warn. The largest
    // limit itself is accepted; one more is refused.
    const struct {
        QVariant stored;
        int used;
        bool warned;
    } cases[] = {
        {-1, 200, true},
        {-200, 200, true},
        {LogWindow::kMaxLogMessagesLimit + 1, 200, true},
        {QStringLiteral("many"), 200, true},
        {1, 1, false},
        {LogWindow::kMaxLogMessagesLimit, LogWindow::kMaxLogMessagesLimit, false},
    };
    for (const auto& c : cases) {
        const std::string what = c.stored.toString().toStdString();
        resetSettings();
        QSettings().setValue("LogWindow/maxLogMessages", c.stored);
        {
            LogWindow dock("Message Log");
            EXPECT_EQ(dock.maxLogMessages(), c.used) << what;
            LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "kept");
            viewertest::drainEvents();
            // Counts only warnings that name the setting, so other rows do not matter. With a
            // limit of 1 the row "kept" is the only one.
            int warnings = 0;
            for (int row = 0; row < dock.model()->rowCount(); ++row)
                if (cell(dock, row, 0) == "Warning" &&
                    cell(dock, row, 3).contains("maxLogMessages"))
                    ++warnings;
            EXPECT_EQ(warnings, c.warned ? 1 : 0) << what;
            EXPECT_EQ(cell(dock, 0, 3), "kept") << what;
        }
        // Read after the dock is gone, so this is the value the next start would find: 200 in the
        // refused cases, the stored one otherwise.
        EXPECT_EQ(QSettings().value("LogWindow/maxLogMessages").toInt(), c.used) << what;
    }
    // Keeps the last and largest limit from reaching later docks built from the same settings.
    resetSettings();
}

TEST(LogWindowTest, WorkersLoggingWhileTheDockIsDestroyed) {
    viewertest::MessageCapture quiet;
    for (int round = 0; round < 5; ++round) {
        auto dock = makeDock();
        // Both are shared by reference with the workers, which are joined before the round ends
        // and these go out of scope.
        std::atomic<bool> stop{false};
        std::atomic<int> accepted{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 3; ++t) {
            workers.emplace_back([&] {
                // The bound lets a worker end even if the stop flag is never reached; ids other
                // than 0 count as accepted.
                for (int i = 0; i < 20000 && !stop; ++i) {
                    if (LogWindow::log(LumenViewer::Info, logSourceCamera, "GrabThread::run",
                                       "frame") != 0)
                        ++accepted;
                }
            });
        }
        // Waits until more than 50 entries were accepted, so the dock is destroyed while the
        // workers are known to be logging into it.
        viewertest::processEventsUntil([&] { return accepted > 50; });
        QCoreApplication::processEvents();
        dock.reset();  // while the workers keep logging
        viewertest::drainEvents();
        stop = true;
        for (auto& w : workers)
            w.join();
        // Clears entries still queued from this round, so they cannot reach the dock of the next
        // one.
        viewertest::drainEvents();
        EXPECT_EQ(LogWindow::log(LumenViewer::Info, logSourceCamera, "f", "after"), 0);
    }
}

}  // namespace
