#include "base/AsyncErrorQueue.h"

#include <QCoreApplication>
#include <QThread>

AsyncErrorQueue* AsyncErrorQueue::instance() {
    static AsyncErrorQueue queue;
    return &queue;
}

AsyncErrorQueue::AsyncErrorQueue() : QObject(nullptr) {
    qRegisterMetaType<AsyncErrorQueue::ErrorSeverity>("AsyncErrorQueue::ErrorSeverity");
    // A worker thread may post first; its thread may have no event loop and may end, and
    // the receivers are widgets. Runs in the creating thread, so the move is allowed.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

AsyncErrorQueue::~AsyncErrorQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

bool AsyncErrorQueue::post(ErrorSeverity severity, const QString& message, const QString& details,
                           const QString& source, const QString& context, QWidget* parent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({severity, message, details, source, context, parent});
    }
    QMetaObject::invokeMethod(this, "asyncSignaler", Qt::QueuedConnection);
    return true;
}

int AsyncErrorQueue::count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

void AsyncErrorQueue::asyncSignaler() {
    ErrorInfo info;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.empty()) return;
        info = std::move(m_entries.back());
        m_entries.pop_back();
    }
    emit displayError(info.severity, info.message, info.details, info.source, info.context,
                      info.parent.data());
}
