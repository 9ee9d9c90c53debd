#pragma once
// Helpers of the viewer's Qt tests (main in QtTestMain.cpp).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <mutex>
#include <vector>

namespace viewertest {

// The test's own folder: TMPDIR and the settings (XDG_CONFIG_HOME) point into it.
QString testFolder();

// Runs the event loop until `done` holds; false after `timeoutMs` (a generous bound for a
// loaded machine, never a speed requirement).
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Delivers every event already posted (queued calls included).
inline void drainEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Records every Qt message while it lives (and passes none on).
class MessageCapture {
public:
    struct Message {
        QtMsgType type;
        QString function;  // "<none>" when the message carried no function
        QString text;
    };
    MessageCapture() { m_previous = qInstallMessageHandler(&MessageCapture::record); }
    ~MessageCapture() {
        qInstallMessageHandler(m_previous);
        clear();
    }
    static std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex());
        store().push_back(
            {type,
             context.function ? QString::fromUtf8(context.function) : QStringLiteral("<none>"),
             text});
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Message>& store() {
        static std::vector<Message> s;
        return s;
    }
    QtMessageHandler m_previous;
};

}  // namespace viewertest
