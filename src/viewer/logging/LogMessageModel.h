#pragma once
// The message log's table: columns "Level", "Time", "Source", "Message".
#include <QStandardItemModel>

class LogMessageModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit LogMessageModel(QObject* parent = nullptr);

    // The data an export would use: the short level text ("Info") for column 0, the item data
    // otherwise.
    [[nodiscard]] virtual QVariant exportData(const QModelIndex& index,
                                              int role = Qt::DisplayRole) const;
};
