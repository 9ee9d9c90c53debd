/*
 * Shows the feature tree through the filter proxy and keeps row visibility, persistent value
 * editors and the favourites heading in step with the nodes. The view owns both models and reaches
 * them mostly through the extension interface of whatever model is set, doing nothing where that
 * interface is absent. Expanding, inserting and data changes all lead to the same checks: ShowMe
 * decides whether a row is hidden, and openEditor whether its value cell gets an editor. Shared
 * favourites data reports back through the onFavoriteData slots, which rebuild or expand the
 * heading. Painting is adjusted so that selected rows look like ordinary ones.
 */
#include "widgets/tree/FeatureTreeView.h"

#include <QDebug>
#include <QItemSelectionModel>
#include <QPainter>

#include "base/Trace.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeDelegate.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeModel.h"
#include "widgets/tree/FeatureTreeProxyModel.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

namespace {
const char* const kNoResults = "No search results found.";
}

FeatureTreeView::FeatureTreeView(QWidget* parent) : QTreeView(parent) {
    GetLazyTraceStructInstance_().misc->debug("FeatureTreeView::FeatureTreeView()");
    QPalette p = palette();
    // A disabled tree keeps the background of an active one instead of turning grey.
    p.setBrush(QPalette::Disabled, QPalette::Base, p.brush(QPalette::Active, QPalette::Base));
    setPalette(p);
    // Must run before the favourites are set up below, since m_proxy does not exist until then.
    init();
    // Qt emits `expanded` while it lays the tree out (expandAll walks its row list and
    // signals each row it opens); hiding rows or opening editors there changes that list under
    // the walk. The slot's work therefore runs once the layout is done.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // The row may move or vanish before the queued call runs. A persistent index follows a
        // move and turns invalid on removal, and isExpanded catches a row that was closed again in
        // the meantime.
        const QPersistentModelIndex expanded(index);
        QMetaObject::invokeMethod(
            this,
            [this, expanded] {
                if (expanded.isValid() && isExpanded(expanded)) onSelfExpanded(expanded);
            },
            Qt::QueuedConnection);
    });
    connect(this, &QTreeView::collapsed, this, &FeatureTreeView::onSelfCollapsed);
    // In a scroll area the drag and drop events arrive at the viewport, not at the outer widget.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    FavoritesData* favorites = m_proxy->favoritesData();
    favorites->loadOnce(QStringLiteral("Favorites"));
    favorites->connectView(this);
}

FeatureTreeView::~FeatureTreeView() {
    GetLazyTraceStructInstance_().misc->debug("FeatureTreeView::~FeatureTreeView()");
    // Has to happen while the model is still set, because extension() is derived from model() and
    // would give null after setModel(nullptr).
    if (IFeatureTreeModelExtension* e = extension()) e->favoritesData()->disconnectView(this);
    // Taking the model away moves the current index; the owner may be half destroyed by now
    // (the view goes with its parent's children), so nothing is signalled any more.
    blockSignals(true);
    // Taken down from the outside in: the view lets go of the proxy, then the proxy goes, then the
    // source model it refers to.
    setModel(nullptr);
    m_proxy.reset();
    m_model.reset();
}

void FeatureTreeView::init() {
    m_model = std::make_unique<FeatureTreeModel>();
    m_proxy = std::make_unique<FeatureTreeProxyModel>();
    m_proxy->setSourceModel(m_model.get());
    setModel(m_proxy.get());
    // Value changes arrive constantly from polling and callbacks. With this off they do not re-run
    // the filter on changed rows; a new pass is started explicitly through the proxy.
    m_proxy->setDynamicSortFilter(false);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(1);
    m_proxy->setHighlighter(&m_highlighter);
    // The delegate receives the addresses of the level and the highlighter, so both members have
    // to stay in place while it uses them.
    setItemDelegate(new FeatureTreeDelegate(this, m_proxy.get(), &m_userLevel, &m_highlighter));
}

// A cross-cast from the Qt model class to the unrelated interface. It gives null for no model as
// well as for a model without the extension, and callers must handle both.
IFeatureTreeModelExtension* FeatureTreeView::extension() const {
    return dynamic_cast<IFeatureTreeModelExtension*>(model());
}

QString FeatureTreeView::favoritesGroup() const {
    IFeatureTreeModelExtension* e = extension();
    return e ? e->favoritesData()->group() : QString();
}

void FeatureTreeView::setFavoritesGroup(const QString& group) {
    if (IFeatureTreeModelExtension* e = extension()) e->favoritesData()->setGroup(group);
}

// Skips the work only if neither the level nor the last model seen has changed. As that memory is
// shared, setting views A, B and then A again to Expert refreshes A twice, because B's model was
// remembered in between. The level is stored before the refresh, which reads it to decide what to
// show.
void FeatureTreeView::setVisibility(EVisibility level) {
    static const QAbstractItemModel* lastModel = nullptr;  // one memory for all views
    if (level == m_userLevel && model() == lastModel) return;
    m_userLevel = level;
    lastModel = model();
    if (!model()) return;
    onFavoriteDataUpdated();
    if (IFeatureTreeModelExtension* e = extension()) e->invalidateNodeMaps();
}

// Rebuilds the favourites and puts selection and current row back. Rows are remembered by key
// because an index taken before updateFavorites may no longer refer to the same row afterwards.
void FeatureTreeView::onFavoriteDataUpdated() {
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    const QModelIndex current = currentIndex();
    const QString currentKey =
        current.isValid() ? current.data(FeatureTreeItem::KeyRole).toString() : QString();
    QStringList selected;
    if (selectionModel())
        for (const QModelIndex& i : selectionModel()->selectedIndexes())
            selected << i.data(FeatureTreeItem::KeyRole).toString();
    e->updateFavorites();
    for (const QString& key : selected) {
        if (key.isEmpty()) continue;
        // Only the column number of the old index is used, which is a plain stored value. Without
        // a current index it is -1, and qMax turns that into 0.
        const QModelIndex i = e->findIndexByKey(key, nullptr, qMax(0, current.column()));
        if (i.isValid()) selectionModel()->select(i, QItemSelectionModel::Select);
    }
    if (!currentKey.isEmpty()) {
        const QModelIndex i = e->findIndexByKey(currentKey, nullptr, 0);
        if (i.isValid()) setCurrentIndex(i);
    }
    const QModelIndex favorites = e->favoritesIndex();
    // Does nothing while the heading is collapsed. In that case the expand below emits the signal
    // whose queued handler, onSelfExpanded, does this work later.
    updateChildVisibility(favorites);
    if (e->favoritesData()->isExpanded() && favorites.isValid()) expand(favorites);
}

void FeatureTreeView::onFavoriteDataExpanded(bool bExpand) {
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    const QModelIndex favorites = e->favoritesIndex();
    // Comparing first keeps a view that already has the wanted state from expanding or collapsing
    // again, for instance when the change began in this very view.
    if (favorites.isValid() && isExpanded(favorites) != bExpand) setExpanded(favorites, bExpand);
}

void FeatureTreeView::onSelfExpanded(const QModelIndex& index) {
    updateChildVisibility(index);
    IFeatureTreeModelExtension* e = extension();
    if (e && index == e->favoritesIndex()) e->favoritesData()->setExpanded(true);
    openChildEditors(index);
}

void FeatureTreeView::onSelfCollapsed(const QModelIndex& index) {
    IFeatureTreeModelExtension* e = extension();
    if (e && index == e->favoritesIndex()) e->favoritesData()->setExpanded(false);
}

// Applies ShowMe to the direct children of one row. An invalid parent stands for the top level; a
// collapsed one is skipped, as its children are handled when it is expanded.
void FeatureTreeView::updateChildVisibility(const QModelIndex& parent) {
    IFeatureTreeModelExtension* e = extension();
    if (!e || !model() || (parent.isValid() && !isExpanded(parent))) return;
    // Children are looked up under the first column, so an index of the value column is moved
    // there first. For an invalid parent this stays invalid.
    const QModelIndex first = parent.sibling(parent.row(), 0);
    for (int r = 0; r < model()->rowCount(first); ++r) {
        const QModelIndex value = model()->index(r, 1, first);
        FeatureTreeItem* item = e->itemFromIndex(value);
        if (!item) continue;
        if (item->ShowMe(static_cast<EVisibility>(m_userLevel))) {
            if (isRowHidden(r, first)) setRowHidden(r, first, false);
            if (!isPersistentEditorOpen(value) && item->hasPersistentEditor()) openEditor(value);
        } else {
            // Hiding a row does not clear the view's current index, so listeners are told with an
            // invalid index to drop the feature that has just disappeared.
            const bool wasCurrent = currentIndex().row() == r && currentIndex().parent() == first;
            setRowHidden(r, first, true);
            if (wasCurrent) emit onCurrentChanged(QModelIndex());
        }
    }
}

// Last gate before an editor appears. findIndex must return a valid index, which excludes rows the
// filter has dropped. Features that are not available or not implemented get no editor, nor do
// those above the user level: a Guru feature stays without one at Expert. Read-only features pass.
void FeatureTreeView::openEditor(const QModelIndex& valueIndex) {
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    FeatureTreeItem* item = e->itemFromIndex(valueIndex);
    if (!item || !e->findIndex(item, nullptr, 1).isValid() || !item->hasPersistentEditor()) return;
    const EAccessMode mode = item->accessMode();
    if (item->visibility() > m_userLevel || mode == NA || mode == NI) return;
    openPersistentEditor(valueIndex);
}

// Opens missing editors but never changes which rows are hidden, unlike updateChildVisibility.
// Repeated calls are harmless because cells with an open editor are skipped.
void FeatureTreeView::openChildEditors(const QModelIndex& parent) {
    IFeatureTreeModelExtension* e = extension();
    if (!e || !model() || (parent.isValid() && !isExpanded(parent))) return;
    const QModelIndex first = parent.sibling(parent.row(), 0);
    for (int r = 0; r < model()->rowCount(first); ++r) {
        const QModelIndex value = model()->index(r, 1, first);
        FeatureTreeItem* item = e->itemFromIndex(value);
        if (item && item->ShowMe(static_cast<EVisibility>(m_userLevel)) &&
            !isPersistentEditorOpen(value) && item->hasPersistentEditor())
            openEditor(value);
    }
}

// The base class must register the new rows before editors can be placed in them. The whole parent
// is scanned, not just start to end.
void FeatureTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    openChildEditors(parent);
}

void FeatureTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Listeners hear of the new row before QTreeView does its own handling. The index can be
    // invalid when nothing is current.
    emit onCurrentChanged(current);
    QTreeView::currentChanged(current, previous);
}

void FeatureTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QVector<int>& roles) {
    IFeatureTreeModelExtension* e = extension();
    // Only a change of a single cell is examined. One that covers both columns of a row goes
    // straight to QTreeView, without any update of hiding, spanning or editors.
    if (e && topLeft == bottomRight && topLeft.isValid()) {
        // Asking a node for its state can throw, and an exception must not travel up through Qt's
        // signal delivery.
        try {
            const QModelIndex parent = topLeft.parent();
            const int row = topLeft.row();
            FeatureTreeItem* item = e->itemFromIndex(topLeft);
            if (topLeft.column() == 0) {
                setFirstColumnSpanned(row, parent,
                                      topLeft.data(FeatureTreeItem::IsGroupRole).toBool());
            } else if (topLeft.column() == 1 && item) {
                // Both states are needed below. A visible row whose ShowMe turns false has
                // hiddenBefore false and hidden true, so its open editor is closed. A row that
                // reappears has them the other way round and gets an editor if its access mode
                // allows one.
                const bool hiddenBefore = isRowHidden(row, parent);
                bool hidden = hiddenBefore;
                if (!item->ShowMe(static_cast<EVisibility>(m_userLevel))) {
                    hidden = true;
                    if (!hiddenBefore) {
                        const bool wasCurrent =
                            currentIndex().row() == row && currentIndex().parent() == parent;
                        setRowHidden(row, parent, true);
                        if (wasCurrent) emit onCurrentChanged(QModelIndex());
                    }
                } else if (hiddenBefore) {
                    setRowHidden(row, parent, false);
                    hidden = false;
                }
                const EAccessMode mode = item->accessMode();
                if (isPersistentEditorOpen(topLeft)) {
                    // An editor that is still open on a row hidden until now is left as it is
                    // during this change.
                    if (!hiddenBefore) {
                        if (item->hasPersistentEditor()) {
                            if (mode == NA || mode == NI || hidden) closePersistentEditor(topLeft);
                        } else {
                            closePersistentEditor(topLeft);
                        }
                    }
                } else if (!hidden && mode != NA && mode != NI && item->hasPersistentEditor()) {
                    openEditor(topLeft);
                }
            }
            if (item && item->key().compare(QLatin1String("Dummy"), Qt::CaseInsensitive) == 0)
                setFirstColumnSpanned(0, parent, true);
        } catch (...) {
            qWarning() << "Failed to access the node";
            warnCaughtException("FeatureTreeView::dataChanged");
        }
    }
    // Hiding or showing a row only schedules a new layout. Running it now lets the base class work
    // on the current row list; this also happens after a caught exception.
    executeDelayedItemsLayout();
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void FeatureTreeView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // Counts top-level rows of the proxy, so the message appears when the filter has dropped
    // everything as well as when the tree is empty. The base class has finished painting by then,
    // so the text lies on top.
    if (model() && model()->rowCount() == 0) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::Active, QPalette::Text));
        painter.drawText(viewport()->rect(), Qt::AlignHCenter | Qt::AlignTop, tr(kNoResults));
    }
}

// Makes selection nearly invisible: the highlight background is transparent in all three colour
// groups, and highlighted text equals normal text when disabled or inactive. In the active group
// it is drawn at alpha 128 of 255, about half strength.
QStyleOptionViewItem FeatureTreeView::viewOptions() const {
    QStyleOptionViewItem o = QTreeView::viewOptions();
    QColor text = o.palette.color(QPalette::Active, QPalette::Text);
    text.setAlpha(128);
    o.palette.setBrush(QPalette::Active, QPalette::HighlightedText, text);
    o.palette.setBrush(QPalette::Disabled, QPalette::HighlightedText,
                       o.palette.color(QPalette::Disabled, QPalette::Text));
    o.palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                       o.palette.color(QPalette::Inactive, QPalette::Text));
    for (auto group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
        o.palette.setBrush(group, QPalette::Highlight, Qt::transparent);
    return o;
}

// Paints a selected row as if it were not selected by taking it out of the selection for the
// duration of the base call.
void FeatureTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                              const QModelIndex& index) const {
    QItemSelectionModel* selection = selectionModel();
    if (!selection || !selection->isSelected(index)) {
        QTreeView::drawRow(painter, options, index);
        return;
    }
    // Without the blocker each paint would announce two selection changes, which would reach
    // listeners and request further repaints. It stays in force until the function returns, so it
    // covers the restoring call too.
    const QSignalBlocker block(selection);
    selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QTreeView::drawRow(painter, options, index);
    // Restores the full row, which presumes that selection goes by rows: a single selected cell
    // would come back as a whole selected row.
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
