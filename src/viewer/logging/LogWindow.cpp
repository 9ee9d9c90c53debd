/*
 * Carries log entries from any thread into a table in the GUI thread and echoes them as Qt
 * messages. logOrUpdate() draws an id and posts a queued call to the current dock; onLogMessage()
 * later builds the row, inserts it or puts it in place of an older one, and hands the text to
 * echo(). The static instance pointer is shared between threads and guarded by its mutex, while
 * the table belongs to the GUI thread. The constructor reads header layout and row limit from one
 * settings group, and the destructor writes them back to it.
 */
#include "logging/LogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSettings>
#include <QStyle>
#include <algorithm>

#include "base/CellSize.h"
#include "base/HeaderState.h"
#include "logging/CheckedSettings.h"
#include "logging/LogFileHandler.h"

std::mutex LogWindow::s_instanceMutex;
LogWindow* LogWindow::s_instance = nullptr;
// Starts at 1 because 0 is taken: as a result it means "no dock", as an existingID "add a new
// row".
std::atomic<int> LogWindow::s_nextId{1};

namespace {

constexpr int kIconSize = 19;
// Fixed width with the largest unit first, so sorting the time column as text is also sorting by
// time. timeColumnWidth() measures a pattern of the same shape; change both together.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
constexpr int kHeaderVersion = 1;
const char* const kSettingsGroup = "LogWindow";

QIcon messageIcon(QStyle::StandardPixmap which) {
    return QIcon(QApplication::style()->standardIcon(which).pixmap(kIconSize, kIconSize));
}

}  // namespace

LogWindow::LogWindow(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags) {
    m_view = new QTreeView(this);
    m_model = new LogMessageModel(this);
    m_view->setModel(m_model);
    m_view->setAllColumnsShowFocus(true);
    m_view->setItemsExpandable(false);
    m_view->setRootIsDecorated(false);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSortingEnabled(true);

    m_clearAllAction = new QAction(tr("Clear Message Log"), m_view);
    m_clearSelectedAction = new QAction(tr("Clear Selected"), m_view);
    m_copyAllAction = new QAction(tr("Copy All"), m_view);
    m_copyAction = new QAction(tr("Copy"), m_view);
    auto* separator = new QAction(m_view);
    separator->setSeparator(true);
    m_view->addAction(m_copyAction);
    m_view->addAction(m_copyAllAction);
    m_view->addAction(separator);
    m_view->addAction(m_clearAllAction);
    // The context menu is built from the actions added to the view, in the order they were added.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_copyAction, &QAction::triggered, this, &LogWindow::onCopySelected);
    connect(m_copyAllAction, &QAction::triggered, this, &LogWindow::onCopyAll);
    connect(m_clearAllAction, &QAction::triggered, this, &LogWindow::onClearAll);
    // The view answers the copy key itself with only the current cell; the dock copies rows.
    m_view->installEventFilter(this);

    m_infoIcon = messageIcon(QStyle::SP_MessageBoxInformation);
    m_warningIcon = messageIcon(QStyle::SP_MessageBoxWarning);
    m_errorIcon = messageIcon(QStyle::SP_MessageBoxCritical);
    m_entryCount = 0;

    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    // 0 keeps no rows, as asked; a negative number is no row count (it would drop every row
    // as it comes), and a huge one no bound.
    QString warning;
    m_maxLogMessages =
        CheckedSettings::readInt(settings, QStringLiteral("maxLogMessages"), kDefaultMaxLogMessages,
                                 0, kMaxLogMessagesLimit, warning);
    // The defaults below apply only when no header state could be restored, so a user's own widths
    // and sort order survive. The numbers 100 and 150 are lower bounds: a measured level width of
    // 80 gives 100, one of 130 stays 130.
    if (!restoreHeaderState(&settings, kHeaderVersion, m_view->header())) {
        m_view->setColumnWidth(0, std::max(100, levelColumnWidth()));
        m_view->setColumnWidth(1, std::max(150, timeColumnWidth()));
        // The source column holds the widest source name and no more: the message column gets
        // the rest, which on a small screen beside the feature tree is little enough.
        m_view->setColumnWidth(
            2, itemViewCellSize(m_view, QStringLiteral("Device Enumerator")).width());
        // Newest first matches onLogMessage(), which inserts at row 0 and skips sorting for
        // exactly this order.
        m_view->header()->setSortIndicator(1, Qt::DescendingOrder);
    }
    settings.endGroup();

    setWidget(m_view);
    // Queued calls copy their arguments by registered type name, so this must happen before the
    // dock is published to other threads below.
    qRegisterMetaType<LumenViewer::LogLevel>("LumenViewer::LogLevel");
    {
        // The lock ends with this block: the mutex is not recursive, and a warning logged through
        // logOrUpdate() while it is held would deadlock.
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        s_instance = this;
    }
    // Once the dock takes entries, so that the warning shows in it.
    CheckedSettings::warn(QStringLiteral("LogWindow::LogWindow"), warning);
}

LogWindow::~LogWindow() {
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        // A dock created later may have taken over the pointer; destroying the older one must not
        // detach it.
        if (s_instance == this) s_instance = nullptr;
    }
    // Entries queued before this point are discarded with the dock's pending events.
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    // The view is a child widget and is deleted by the base class destructor, so its header can
    // still be read here.
    saveHeaderState(&settings, kHeaderVersion, m_view->header());
    settings.setValue(QStringLiteral("maxLogMessages"), m_maxLogMessages);
    settings.endGroup();
}

int LogWindow::log(LumenViewer::LogLevel level, const QString& source, const QString& funcContext,
                   const QString& message, const QDateTime* timestamp) {
    return logOrUpdate(level, source, funcContext, message, 0, timestamp);
}

int LogWindow::logOrUpdate(LumenViewer::LogLevel level, const QString& source,
                           const QString& funcContext, const QString& message, int existingID,
                           const QDateTime* timestamp) {
    // Held until the call is posted, so the destructor cannot finish clearing the pointer in
    // between. Posting does not wait for the slot, which keeps the lock short. Ids are drawn under
    // the same lock and therefore rise in posting order.
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance) return 0;
    const int id = s_nextId.fetch_add(1);
    // The slot is found by name and argument types at run time; a change to its signature must be
    // repeated here, as the compiler will not notice. The time is copied now, so the caller's
    // timestamp need not outlive this call, and a default time is that of logging rather than of
    // display.
    QMetaObject::invokeMethod(
        s_instance, "onLogMessage", Qt::QueuedConnection, Q_ARG(LumenViewer::LogLevel, level),
        Q_ARG(QDateTime, timestamp ? *timestamp : QDateTime::currentDateTime()),
        Q_ARG(QString, source), Q_ARG(QString, funcContext), Q_ARG(QString, message),
        Q_ARG(int, id), Q_ARG(int, existingID));
    return id;
}

int LogWindow::levelColumnWidth() const {
    // The view shows the level's icon at the small icon size, whatever size its image has.
    const int icon = m_view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_view);
    int width = m_view->header()->sectionSizeHint(0);
    // Info is left out because its long text is the same as that of Information.
    for (LumenViewer::LogLevel level :
         {LumenViewer::Debug, LumenViewer::Information, LumenViewer::Warning, LumenViewer::Error,
          LumenViewer::Critical})
        width = std::max(
            width,
            itemViewCellSize(m_view, LumenViewer::logLevelText(level), QSize(icon, icon)).width());
    return width;
}

int LogWindow::timeColumnWidth() const {
    const QString widest = widestDigits(m_view, QStringLiteral("0000-00-00 00:00:00.000"));
    return std::max(m_view->header()->sectionSizeHint(1), itemViewCellSize(m_view, widest).width());
}

QIcon LogWindow::iconFor(LumenViewer::LogLevel level) const {
    switch (level) {
        case LumenViewer::Debug:
        case LumenViewer::Info:
        case LumenViewer::Information:
            return m_infoIcon;
        case LumenViewer::Warning:
            return m_warningIcon;
        case LumenViewer::Error:
        case LumenViewer::Critical:
            return m_errorIcon;
    }
    // A value outside the enumeration gets an empty icon, beside the text "NONE".
    return QIcon();
}

void LogWindow::onLogMessage(LumenViewer::LogLevel logType, const QDateTime& timestamp,
                             const QString& source, const QString& funcContext,
                             const QString& message, int newID, int existingID) {
    const QString levelText = LumenViewer::logLevelText(logType);
    QList<QStandardItem*> row;
    auto* level = new QStandardItem(iconFor(logType), levelText);
    // LogMessageModel::exportData() returns this text for column 0.
    level->setAccessibleDescription(LumenViewer::logLevelShortText(logType));
    level->setSizeHint(QSize(kIconSize, kIconSize));
    const QString time = timestamp.toString(kTimeFormat);
    // The row shows Windows line ends as blanks, while echo() receives the message unchanged.
    row << level << new QStandardItem(time) << new QStandardItem(source)
        << new QStandardItem(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    for (QStandardItem* item : row)
        item->setEditable(false);

    bool replaced = false;
    if (existingID != 0) {
        for (int r = 0; r < m_model->rowCount(); ++r) {
            if (m_model->item(r, 0)->data(kIdRole).toInt() != existingID) continue;
            // The row keeps its first id, so callers go on passing that one. If entry 5 is
            // updated, logOrUpdate() may return 6, but the row still answers to 5 and no row
            // carries 6.
            level->setData(existingID, kIdRole);
            for (int c = 0; c < row.size(); ++c)
                m_model->setItem(r, c, row[c]);
            replaced = true;
            break;
        }
    }
    // Also reached when the entry to replace is gone: the update then becomes a new row under its
    // new id.
    if (!replaced) {
        level->setData(newID, kIdRole);
        m_model->insertRow(0, row);
    }

    QHeaderView* header = m_view->header();
    // The model does not sort new rows by itself. Under the default order row 0 is already the
    // right place; any other column or direction needs a fresh sort.
    if (header->sortIndicatorSection() != 1 || header->sortIndicatorOrder() != Qt::DescendingOrder)
        m_view->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());

    if (m_entryCount + 1 > m_maxLogMessages)
        m_model->removeRow(m_entryCount);  // the last row, once the table is full
    else
        ++m_entryCount;

    echo(logType, levelText, time, source, funcContext, message);
}

void LogWindow::echo(LumenViewer::LogLevel level, const QString& levelText, const QString& time,
                     const QString& source, const QString& funcContext,
                     const QString& message) const {
    // The entry is written now, in the GUI thread; the file and stderr show when it happened.
    const LogFileHandler::EventTime when(time);
    // The logger keeps just the pointer to the function name, so this array must live until the
    // message has been issued.
    const QByteArray function = funcContext.toUtf8();
    const QMessageLogger logger(nullptr, 0, function.constData());
    // For a warning "disk full" from "File IO" this gives " Warning: disk full Source: File IO".
    // The level word keeps Error and Critical apart, which share one Qt type.
    const QString text = QLatin1Char(' ') + levelText + QStringLiteral(": ") + message +
                         QStringLiteral(" Source: ") + source;
    switch (LumenViewer::logLevelMessageType(level)) {
        case QtInfoMsg:
            // Without noquote() the stream would put the text in quotes and escape characters in
            // it.
            logger.info().noquote().nospace() << text;
            break;
        case QtWarningMsg:
            logger.warning().noquote().nospace() << text;
            break;
        case QtCriticalMsg:
            logger.critical().noquote().nospace() << text;
            break;
        default:
            logger.debug().noquote().nospace() << text;
            break;
    }
}

void LogWindow::copy(bool selectedOnly) {
    QString text = QStringLiteral("Type\tTime\tSource\tMessage\n");
    const QModelIndexList selected =
        selectedOnly ? m_view->selectionModel()->selectedIndexes() : QModelIndexList();
    // Walking the table instead of the selection gives the lines in displayed order, whatever
    // order the rows were selected in. With whole-row selection, testing column 0 is enough. An
    // empty selection still puts the heading line on the clipboard.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        if (selectedOnly && !selected.contains(m_model->index(r, 0))) continue;
        QStringList fields;
        for (int c = 0; c < m_model->columnCount(); ++c)
            fields << m_model->index(r, c).data().toString();
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QGuiApplication::clipboard()->setText(text);
}

void LogWindow::onClearAll() {
    while (m_model->rowCount() > 0)
        m_model->removeRow(0);
}

void LogWindow::onClearSelected() {
    for (;;) {
        // Removing a row shifts those below it and makes the old indexes stale, so the selection
        // is read again after each removal.
        const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
        if (selected.isEmpty()) break;
        m_model->removeRow(selected.first().row());
    }
}

void LogWindow::onCopyAll() {
    copy(false);
}

void LogWindow::onCopySelected() {
    copy(true);
}

// Serves key presses that reach the dock itself; those sent to the view are caught earlier by
// eventFilter().
void LogWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        onCopySelected();
        event->accept();
        return;
    }
    QDockWidget::keyPressEvent(event);
}

bool LogWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come before the cast, since other events are not QKeyEvent objects.
    // Returning true stops the view from handling the key and overwriting the clipboard with one
    // cell.
    if (watched == m_view && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        onCopySelected();
        return true;
    }
    return QDockWidget::eventFilter(watched, event);
}

QSize LogWindow::sizeHint() const {
    QSize size = QDockWidget::sizeHint();
    // Asks for a low dock; the width stays as the base class computes it.
    size.setHeight(100);
    return size;
}
