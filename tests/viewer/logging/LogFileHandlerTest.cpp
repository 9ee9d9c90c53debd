// The log file, through a child program started like the viewer: line format, function
// brackets, truncation at each start, the previous handler's copy, several threads, and a
// shared temporary folder where someone planted a link, a folder or another user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <map>
#include <set>

#include "QtTestSupport.h"

namespace {

struct ChildRun {
    // Differs from the codes the child returns itself: 0 after a scenario and 2 for an unknown
    // one.
    int exitCode = -1;
    QString stderrText;
    QString stdoutText;
};

class LogFileTest : public ::testing::Test {
protected:
    // Each test works in a folder named after itself. It is deleted before it is made again, so a
    // log file left by an earlier run cannot satisfy a check.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_tmp = viewertest::testFolder() + "/" + info->name();
        QDir(m_tmp).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_tmp));
        // The name is the organization and application name that the child sets, joined without a
        // separator, plus ".log". Changing either name in the child moves the file away from here.
        m_log = m_tmp + "/NorvexTestlogchild.log";
    }
    // Blocks until the child has ended, so the log file is complete when the caller reads it. The
    // arguments are the scenario name and, for "lines", the tag.
    ChildRun run(const QStringList& args) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt takes its temporary folder from TMPDIR on Unix, so the child's log file lands in the
        // folder of this test.
        env.insert("TMPDIR", m_tmp);
        // A pattern inherited from the surrounding shell would change the layout of the stderr
        // lines, which the tests match literally.
        env.remove("QT_MESSAGE_PATTERN");
        child.setProcessEnvironment(env);
        child.start(LOG_FILE_CHILD, args);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one.
        EXPECT_TRUE(child.waitForFinished(120000));
        return {child.exitCode(), QString::fromUtf8(child.readAllStandardError()),
                QString::fromUtf8(child.readAllStandardOutput())};
    }
    // A file that cannot be opened yields one placeholder line, so a failing comparison shows the
    // cause instead of an empty list.
    QStringList logLines() {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) return {"<no log file>"};
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'));
        QStringList lines = text.split('\n');
        // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line end; that piece
        // goes. An empty file gives just the empty piece and so ends as an empty list.
        lines.removeLast();
        return lines;
    }

    QString m_tmp;
    QString m_log;
};

// Date, time with milliseconds and one blank, as in "2024-05-06 07:08:09.010 ". It has no anchors,
// so callers add "^" for log lines and search anywhere in stderr.
const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");

TEST_F(LogFileTest, LineFormatAndPreviousHandler) {
    const ChildRun r = run({"lines", "first"});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    const QStringList lines = logLines();
    // Regular expressions, hence the escaped brackets. The child issues six messages, but the one
    // with empty text leaves no line, so five remain. A null function gives no brackets, while an
    // empty function name gives an empty pair.
    const QString expected[] = {
        "plain first",
        "empty function \\[\\]",
        "with function \\[MainWindow::writeSettings\\]",
        QString::fromUtf8("Datei \xC3\xBC \xE2\x82\xAC"),
        "debug line",
    };
    // Has to stop the test on a mismatch, since the loop below indexes expected by the line
    // number.
    ASSERT_EQ(lines.size(), static_cast<int>(std::size(expected)))
        << lines.join('\n').toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(QRegularExpression("^" + kStamp + expected[i] + "$").match(lines[i]).hasMatch())
            << lines[i].toStdString();
    }
    // The previous handler gets the stamped text without the function.
    EXPECT_TRUE(QRegularExpression(kStamp + "plain first\n").match(r.stderrText).hasMatch())
        << r.stderrText.toStdString();
    EXPECT_TRUE(QRegularExpression(kStamp + "with function\n").match(r.stderrText).hasMatch());
    // Issued after the handler object is gone: straight to the previous handler, unstamped.
    EXPECT_TRUE(QRegularExpression("(^|\n)late message at exit\n").match(r.stderrText).hasMatch())
        << r.stderrText.toStdString();
    EXPECT_FALSE(lines.join('\n').contains("late message"));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_log).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only";
}

TEST_F(LogFileTest, MessageLogEntriesAreEchoedIntoTheFile) {
    const ChildRun r = run({"dock"});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    const QStringList lines = logLines();
    // Two entries make three lines, because the second message contains a line break.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    // Two blanks stand before the level: one ends the stamp, the other begins the echoed text
    // itself.
    EXPECT_TRUE(QRegularExpression("^" + kStamp +
                                   " Information: saved Source: File IO "
                                   "\\[Saver::save\\]$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // The message keeps its line end; an empty function is still a pair of brackets.
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " Error: lost\r$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    // The rest of a broken message follows without a stamp of its own.
    EXPECT_EQ(lines[2], "again Source: Camera []");
}

// An entry the GUI thread writes later than it happened carries the time it happened, the one
// the dock shows, into the file and to stderr: one stamped by its caller long ago, and one
// stamped when a worker logged it.
TEST_F(LogFileTest, MessageLogEntriesKeepTheirOwnTime) {
    const ChildRun r = run({"late"});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    std::map<QString, QString> shown;  // message -> time in the dock
    // The child prints "message, tab, time"; section 0 becomes the key and the rest the time.
    for (const QString& row : r.stdoutText.split('\n', Qt::SkipEmptyParts))
        shown[row.section('\t', 0, 0)] = row.section('\t', 1);
    ASSERT_EQ(shown.size(), 2u) << r.stdoutText.toStdString();
    EXPECT_EQ(shown["opened"], "2020-01-02 03:04:05.678");
    const QStringList lines = logLines();
    for (const auto& [message, time] : shown) {
        // The colon before and " Source:" after pin the whole message. With no such line value(0)
        // gives an empty string, so the check below fails instead of reading past the list.
        const QString line = lines.filter(": " + message + " Source:").value(0);
        EXPECT_TRUE(line.startsWith(time + ' '))
            << message.toStdString() << " shown at " << time.toStdString()
            << ", file: " << line.toStdString();
        // The time is escaped because its "." would match any character. [^\n]* keeps time and
        // message within one line, so a stamp from a neighbouring line cannot match.
        EXPECT_TRUE(r.stderrText.contains(QRegularExpression(
            "(^|\n)" + QRegularExpression::escape(time) + " [^\n]*: " + message + " Source:")))
            << r.stderrText.toStdString();
    }
}

TEST_F(LogFileTest, EachStartRewritesTheFile) {
    {
        QFile old(m_log);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The length matters: writing over the start without truncating would leave the tail of
        // this line behind.
        old.write("a line of a much older run that is longer than any of the new lines\n");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    ASSERT_EQ(run({"lines", "one"}).exitCode, 0);
    ASSERT_EQ(run({"lines", "two"}).exitCode, 0);
    const QString text = logLines().join('\n');
    EXPECT_TRUE(text.contains("plain two"));
    EXPECT_FALSE(text.contains("plain one"));
    EXPECT_FALSE(text.contains("older run"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "an old file loses its wider permissions";
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWhole) {
    const ChildRun r = run({"threads"});
    ASSERT_EQ(r.exitCode, 0);
    const QStringList lines = logLines();
    // The child runs 8 threads with 300 messages each, so 2400 lines; a lost or split line changes
    // the count.
    ASSERT_EQ(lines.size(), 8 * 300);
    const QRegularExpression whole("^" + kStamp +
                                   "thread (\\d) message (\\d+) x{200} \\[worker\\]$");
    // Message numbers seen per thread. The insert below reports false for a number that is already
    // there, which exposes a line written twice.
    std::map<int, std::set<int>> seen;
    for (const QString& line : lines) {
        const auto m = whole.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_TRUE(seen[m.captured(1).toInt()].insert(m.captured(2).toInt()).second);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(LogFileTest, PlantedLinkIsNotFollowed) {
    const QString victim = m_tmp + "/victim";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    const QString dangling = m_tmp + "/created-through-link";
    // The two targets cover different harm: an existing file could be overwritten, and a name with
    // nothing behind it could be created.
    for (const QString& target : {victim, dangling}) {
        SCOPED_TRACE(target.toStdString());
        // Removes the link of the previous round, not its target. QFile::link does not replace an
        // existing name, so the second round needs this.
        QFile::remove(m_log);
        ASSERT_TRUE(QFile::link(target, m_log));
        const ChildRun r = run({"lines", "linked"});
        EXPECT_EQ(r.exitCode, 0);
        // Messages still reach the previous handler, with a word on the missing file.
        EXPECT_TRUE(r.stderrText.contains("plain linked"));
        EXPECT_TRUE(r.stderrText.contains("is not written: it is a symbolic link"))
            << r.stderrText.toStdString();
    }
    // Checked after both rounds, so neither run may have touched the file.
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious\n");
    EXPECT_FALSE(QFile::exists(dangling));
}

TEST_F(LogFileTest, UnusableFileStillPassesMessagesOn) {
    ASSERT_TRUE(QDir().mkpath(m_log));  // a folder where the file should be
    ChildRun r = run({"lines", "folder"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.stderrText.contains("plain folder"));
    EXPECT_TRUE(r.stderrText.contains("is not written"));
    ASSERT_TRUE(QDir().rmdir(m_log));

    // Opening a FIFO for writing normally waits until someone reads it. A child that waited would
    // run into the time limit in run().
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_log).constData(), 0600), 0);
    r = run({"lines", "fifo"});  // must not wait for a reader
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.stderrText.contains("plain fifo"));
    EXPECT_TRUE(r.stderrText.contains("is not written"));
    QFile::remove(m_log);

    const QString other = m_tmp + "/other";
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Both names lead to the same file, so anything written through the log name would show up in
    // the size of "other".
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(m_log).constData()),
              0);
    r = run({"lines", "hardlink"});
    EXPECT_TRUE(r.stderrText.contains("is not written: it has other hard links"));
    EXPECT_EQ(QFileInfo(other).size(), 0);
    QFile::remove(m_log);

    // Changing the owner to another user needs root, so an ordinary test run skips this part.
    if (::geteuid() == 0) {  // only root can plant a file of another user here
        {
            QFile f(m_log);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::chown(QFile::encodeName(m_log).constData(), 4242, 4242), 0);
        r = run({"lines", "foreign"});
        EXPECT_TRUE(r.stderrText.contains("plain foreign"));
        EXPECT_TRUE(r.stderrText.contains("is not written: it belongs to another user"));
        EXPECT_EQ(QFileInfo(m_log).size(), 0);
    }
}

}  // namespace
