#pragma once
// The message log dock: the viewer's user-facing messages, newest first, at most
// maxLogMessages rows. Any thread adds an entry with LogWindow::log; the row is added in the
// GUI thread and echoed as a Qt message stamped with the entry's time, which reaches the log
// file and stderr with the time the dock shows. Before the dock exists,
// and after it is destroyed, entries are dropped.
#include <QAction>
#include <QDateTime>
#include <QDockWidget>
#include <QIcon>
#include <QTreeView>
#include <atomic>
#include <mutex>

#include "logging/LogLevel.h"
#include "logging/LogMessageModel.h"

class LogWindow : public QDockWidget {
    Q_OBJECT
public:
    // The data role of column 0 that holds the entry's id.
    static constexpr int kIdRole = Qt::UserRole + 111;
    static constexpr int kDefaultMaxLogMessages = 200;
    // The largest maxLogMessages taken from the settings.
    static constexpr int kMaxLogMessagesLimit = 100000;

    LogWindow(const QString& title, QWidget* parent = nullptr,
              Qt::WindowFlags flags = Qt::WindowFlags());
    ~LogWindow() override;

    // Queues an entry for the dock; the entry's id (1, 2, ...), or 0 when there is no dock.
    static int log(LumenViewer::LogLevel level, const QString& source, const QString& funcContext,
                   const QString& message, const QDateTime* timestamp = nullptr);
    // The same; a non-zero existingID replaces that entry's row in place when it still exists.
    static int logOrUpdate(LumenViewer::LogLevel level, const QString& source,
                           const QString& funcContext, const QString& message, int existingID,
                           const QDateTime* timestamp = nullptr);

    // Puts the rows (all or the selected ones) on the clipboard as tab-separated text.
    virtual void copy(bool selectedOnly);

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QTreeView* view() const { return m_view; }
    [[nodiscard]] LogMessageModel* model() const { return m_model; }
    [[nodiscard]] int maxLogMessages() const { return m_maxLogMessages; }

public slots:
    void onLogMessage(LumenViewer::LogLevel logType, const QDateTime& timestamp,
                      const QString& source, const QString& funcContext, const QString& message,
                      int newID, int existingID);
    void onClearAll();
    void onClearSelected();
    void onCopyAll();
    void onCopySelected();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QIcon iconFor(LumenViewer::LogLevel level) const;
    // The widths that show every level (icon and text) and every time whole.
    int levelColumnWidth() const;
    int timeColumnWidth() const;
    // Issues the entry as a Qt message stamped with the entry's time (`time`, as the row shows
    // it), which the log file writes.
    void echo(LumenViewer::LogLevel level, const QString& levelText, const QString& time,
              const QString& source, const QString& funcContext, const QString& message) const;

    QTreeView* m_view = nullptr;
    QAction* m_clearAllAction = nullptr;
    QAction* m_clearSelectedAction = nullptr;
    QAction* m_copyAllAction = nullptr;
    QAction* m_copyAction = nullptr;
    LogMessageModel* m_model = nullptr;
    QIcon m_infoIcon;
    QIcon m_warningIcon;
    QIcon m_errorIcon;
    int m_entryCount = 0;
    int m_maxLogMessages = kDefaultMaxLogMessages;

    // The one dock; log() posts to it under the lock, the destructor clears it under the lock,
    // so no call reaches a destroyed dock.
    static std::mutex s_instanceMutex;
    static LogWindow* s_instance;
    static std::atomic<int> s_nextId;
};
