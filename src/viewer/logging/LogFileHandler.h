#pragma once
// The viewer's log file: every Qt message after start-up, one line each with a time stamp, in
// "<temporary folder>/<organisation><application>.log", rewritten at every start. The handler
// sits in front of the Qt message handler that was installed before and passes every message
// on to it, so console output keeps working.
//
// The temporary folder may be shared with other users (/tmp): the file is opened without
// following a symbolic link, must be a regular file of ours with one link, and is readable by
// its owner only. When it cannot be used, nothing is written to it, one warning says why, and
// messages still reach the previous handler. Lines from several threads never interleave.
// A line is stamped with the moment it is written, or with the time its event happened when
// the writer says so (EventTime): the message log's entries, written later by the GUI thread,
// keep the time the log shows.
// When the handler object is destroyed at exit, the previous handler is reinstalled.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <mutex>

class LogFileHandler {
public:
    // While it lives, the messages this thread issues are stamped with `stamp` ("yyyy-MM-dd
    // hh:mm:ss.zzz") instead of the moment they are written; an empty stamp changes nothing.
    class EventTime {
    public:
        explicit EventTime(const QString& stamp);
        ~EventTime();
        EventTime(const EventTime&) = delete;
        EventTime& operator=(const EventTime&) = delete;

    private:
        const QString m_stamp;
        const QString* m_previous;
    };

    // The one handler; the first call opens the file (after the application's organisation and
    // application names are set).
    static LogFileHandler& instance();

    // Installs messageHandler in front of the current Qt handler.
    void install();
    // Reinstalls the handler that install() found.
    void uninstall();

    static void messageHandler(QtMsgType type, const QMessageLogContext& context,
                               const QString& message);
    // Writes "yyyy-MM-dd hh:mm:ss.zzz <message>[ [<function>]]" and a line end, then passes the
    // line without the function to the previous handler. Empty messages are dropped. The time is
    // the EventTime of the thread, when one lives, otherwise now.
    void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    [[nodiscard]] QString fileName() const { return m_fileName; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Why the file is not open; empty when it is.
    [[nodiscard]] QString openError() const { return m_openError; }

    LogFileHandler(const LogFileHandler&) = delete;
    LogFileHandler& operator=(const LogFileHandler&) = delete;

private:
    LogFileHandler();
    ~LogFileHandler();

    QString m_fileName;
    QString m_openError;
    int m_fd = -1;
    std::mutex m_writeMutex;  // one line at a time
    std::atomic<QtMessageHandler> m_previous{nullptr};
};
