#pragma once
// The viewer's one queue of errors to show. Any thread posts; each post is delivered once, in
// the GUI thread, as displayError, which the main window turns into a message-log line and a
// message box. Pending entries are delivered newest first: a message box runs its own event
// loop, so the box of a later entry appears on top of the earlier one.
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <mutex>
#include <vector>

class AsyncErrorQueue : public QObject {
    Q_OBJECT
public:
    // Stored and compared by value.
    enum ErrorSeverity {
        Critical = 10,
        Error = 20,
        Warning = 30,
        Notice = 40,
        Info = 50,
        Debug = 60,
    };

    struct ErrorInfo {
        ErrorSeverity severity = Debug;
        QString message;  // the message box text
        QString details;  // its detailed text, often the exception text
        QString source;   // who reports, e.g. "File IO"
        QString context;  // where, by convention the reporting function's name
        // Where to show the box; null means the main window. Held weakly: a widget deleted
        // before delivery becomes null instead of a dangling pointer.
        QPointer<QWidget> parent;
    };

    // The one queue, created on first call. It belongs to the application's thread whichever
    // thread calls first, so that its deliveries always run in the GUI thread.
    static AsyncErrorQueue* instance();

    // Appends an entry and schedules its delivery. Always true.
    bool post(ErrorSeverity severity, const QString& message, const QString& details,
              const QString& source, const QString& context, QWidget* parent);
    [[nodiscard]] int count() const;

    ~AsyncErrorQueue() override;

signals:
    void displayError(AsyncErrorQueue::ErrorSeverity severity, const QString& message,
                      const QString& details, const QString& source, const QString& context,
                      QWidget* parent);

private slots:
    // Takes the newest entry and emits it; emits nothing when none is pending.
    void asyncSignaler();

private:
    AsyncErrorQueue();

    mutable std::mutex m_mutex;  // guards m_entries; never held while emitting
    std::vector<ErrorInfo> m_entries;
};

Q_DECLARE_METATYPE(AsyncErrorQueue::ErrorSeverity)
