/*
 * Sets up the four-column table and lets an export read a shorter level text, which
 * LogWindow::onLogMessage() stores as the accessible description of the column 0 item.
 */
#include "logging/LogMessageModel.h"

LogMessageModel::LogMessageModel(QObject* parent) : QStandardItemModel(0, 4, parent) {
    setHorizontalHeaderLabels({QStringLiteral("Level"), QStringLiteral("Time"),
                               QStringLiteral("Source"), QStringLiteral("Message")});
}

QVariant LogMessageModel::exportData(const QModelIndex& index, int role) const {
    if (index.isValid() && index.column() == 0) {
        if (const QStandardItem* item = itemFromIndex(index)) return item->accessibleDescription();
    }
    return data(index, role);
}
