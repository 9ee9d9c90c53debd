#include "logging/LogFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

QString logFileName() {
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty()) {
        const QStringList args = QCoreApplication::arguments();
        if (!args.isEmpty()) application = QFileInfo(args.first()).completeBaseName();
    }
    const QString name =
        QCoreApplication::organizationName() + application + QStringLiteral(".log");
    const QDir temp(QDir::tempPath());
    return temp.exists() ? temp.filePath(name) : name;  // no temporary folder: the current one
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens `path` for writing as a private, empty, regular file of ours; -1 and `why` otherwise.
int openPrivateLog(const QString& path, QString& why) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: a planted symbolic link is not followed; O_NONBLOCK: a planted FIFO does not
    // block the start.
    const int fd = ::open(native.constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        why = errno == ELOOP ? QStringLiteral("it is a symbolic link") : errnoText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = errnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is not a regular file");
    } else if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("it belongs to another user");
    } else if (st.st_nlink != 1) {
        why = QStringLiteral("it has other hard links");
    } else if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd, 0) != 0) {
        why = errnoText(errno);
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

// "yyyy-MM-dd hh:mm:ss.zzz" in local time. Qt's QDateTime::currentDateTime, called from
// several threads at once before its time zone is set up, answers an invalid time now and
// then, which printed a line without its stamp; localtime_r is safe from any thread.
QString localTimeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000L);
    return QString::fromLatin1(text);
}

// The stamp of the EventTime living in this thread, if any.
thread_local const QString* t_eventStamp = nullptr;

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

LogFileHandler::EventTime::EventTime(const QString& stamp)
    : m_stamp(stamp), m_previous(t_eventStamp) {
    if (!m_stamp.isEmpty()) t_eventStamp = &m_stamp;
}

LogFileHandler::EventTime::~EventTime() {
    t_eventStamp = m_previous;
}

LogFileHandler& LogFileHandler::instance() {
    static LogFileHandler handler;
    return handler;
}

LogFileHandler::LogFileHandler() : m_fileName(logFileName()) {
    m_fd = openPrivateLog(m_fileName, m_openError);
}

LogFileHandler::~LogFileHandler() {
    // Static objects destroyed after this one may still issue messages: they go straight to the
    // previous handler instead of reaching a destroyed object.
    if (const QtMessageHandler previous = m_previous.load()) {
        const QtMessageHandler current = qInstallMessageHandler(previous);
        if (current != &LogFileHandler::messageHandler) qInstallMessageHandler(current);
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void LogFileHandler::install() {
    const QtMessageHandler previous = qInstallMessageHandler(&LogFileHandler::messageHandler);
    if (previous != &LogFileHandler::messageHandler) m_previous = previous;
    if (!isOpen())
        qWarning("Log file %s is not written: %s", qUtf8Printable(m_fileName),
                 qUtf8Printable(m_openError));
}

void LogFileHandler::uninstall() {
    if (const QtMessageHandler previous = m_previous.load()) qInstallMessageHandler(previous);
}

void LogFileHandler::messageHandler(QtMsgType type, const QMessageLogContext& context,
                                    const QString& message) {
    instance().handleMessage(type, context, message);
}

void LogFileHandler::handleMessage(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
    if (message.isEmpty()) return;
    const QString stamp = t_eventStamp ? *t_eventStamp : localTimeStamp();
    const QString formatted = QStringLiteral("%1 %2").arg(stamp, message);
    if (m_fd >= 0) {
        // The local 8-bit encoding of a Linux system is UTF-8.
        QByteArray line = formatted.toUtf8();
        if (context.function) line += QByteArray(" [") + context.function + ']';
        line += '\n';
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_fd >= 0) (void)writeAll(m_fd, line);  // a full disk loses lines, not the program
    }
    if (const QtMessageHandler previous = m_previous.load()) previous(type, context, formatted);
}
