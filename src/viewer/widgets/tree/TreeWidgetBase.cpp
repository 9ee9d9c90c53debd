/*
 * Writes the version, the section count, the sizes and then the subclass's own data to one stream,
 * and reads them back in that order.
 */
#include "widgets/tree/TreeWidgetBase.h"

#include <QHeaderView>

QByteArray TreeWidgetBase::saveState(int version) {
    QTreeView* view = treeView();
    if (!view) return {};
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    QHeaderView* header = view->header();
    stream << static_cast<qint32>(version) << static_cast<qint32>(header->count());
    for (int i = 0; i < header->count(); ++i)
        stream << static_cast<qint32>(header->sectionSize(i));
    saveExtraState(stream);
    return bytes;
}

bool TreeWidgetBase::restoreState(const QByteArray& state, int version) {
    QTreeView* view = treeView();
    if (state.isEmpty() || !view) return false;
    QDataStream stream(state);
    qint32 stored = 0, count = 0;
    stream >> stored >> count;
    QHeaderView* header = view->header();
    if (stream.status() != QDataStream::Ok || stored != version || count != header->count())
        return false;
    // All sizes are read before a section is resized, so a truncated state leaves the header as it
    // was.
    QList<qint32> sizes;
    for (int i = 0; i < count; ++i) {
        qint32 size = 0;
        stream >> size;
        if (stream.status() != QDataStream::Ok) return false;
        sizes << size;
    }
    // The last size is read but not applied: of 3 sections, 0 and 1 are resized.
    for (int i = 0; i + 1 < count; ++i)
        header->resizeSection(i, sizes.at(i));
    restoreExtraState(stream);
    return true;
}
