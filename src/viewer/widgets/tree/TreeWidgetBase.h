#pragma once
// A widget around a tree view whose header state (section sizes) can be saved and restored.
#include <QByteArray>
#include <QDataStream>
#include <QTreeView>
#include <QWidget>

class TreeWidgetBase : public QWidget {
    Q_OBJECT
public:
    explicit TreeWidgetBase(QWidget* parent = nullptr) : QWidget(parent) {}

    [[nodiscard]] virtual QTreeView* treeView() = 0;
    virtual void saveExtraState(QDataStream&) {}
    virtual void restoreExtraState(QDataStream&) {}

    [[nodiscard]] QByteArray saveState(int version);
    bool restoreState(const QByteArray& state, int version);
};
