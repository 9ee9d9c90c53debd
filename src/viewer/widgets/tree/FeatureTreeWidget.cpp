/*
 * Connects the search field, level selector, switches, favourites actions and refresh button to
 * the tree view and the model behind it. The model's own operations are reached through
 * extension(), which may be null, so its callers test it first. Typed text runs through
 * onFilterTextChanged() into the proxy, while level changes and removed favourites rebuild the
 * same search through reapplyFilter(). The expanded rows are remembered when a search starts and
 * put back when it ends. Clicks on the polling and unavailable-favourites switches are only
 * signalled outward; the model changes when the matching setter is called.
 */
#include "widgets/tree/FeatureTreeWidget.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QSpacerItem>
#include <functional>

#include "base/Trace.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeProxyModel.h"
#include "widgets/tree/NodeMapFilter.h"

using namespace GenApi;

namespace {
bool g_escapePending = false;  // shared by every instance: Escape twice clears the search
}

// The order counts: buildForm() creates the controls that the following lines use, and the level
// is set once the selector holds its final items. The actions come after the form because the
// polling action copies the state of the check box.
FeatureTreeWidget::FeatureTreeWidget(const QString& name, QWidget* parent, EVisibility level,
                                     bool keepDebugLevel)
    : TreeWidgetBase(parent), m_name(name) {
    ensureWidgetResources();
    buildForm();
    m_treeView->setColumnWidth(0, 200);
    m_treeView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_treeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_treeView->setSelectionMode(QAbstractItemView::SingleSelection);
    // QOverload picks the slot taking a model index, because the class also has a signal of the
    // same name that takes a node.
    connect(m_treeView, &FeatureTreeView::onCurrentChanged, this,
            QOverload<const QModelIndex&>::of(&FeatureTreeWidget::onCurrentChanged));
    // activated() is raised by a user's choice only, so the setCurrentIndex() call in
    // setVisibility() does not lead back into onVisibilityChanged().
    connect(m_comboBox, QOverload<int>::of(&QComboBox::activated), this,
            &FeatureTreeWidget::onVisibilityChanged);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FeatureTreeWidget::contextualMenu);
    connect(m_filterEdit, &QLineEdit::textChanged, this, &FeatureTreeWidget::onFilterTextChanged);
    if (!keepDebugLevel) {
        // "Debug" is the one level name that is not translated, so this lookup works in any
        // language. It is also the last item, so removing it leaves indexes 0 to 2 on their
        // levels.
        const int debug = m_comboBox->findText(QStringLiteral("Debug"),
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (debug >= 0) m_comboBox->removeItem(debug);
    }
    setVisibility(level);

    // Builds an action owned by this widget. Its shortcut works only while the focus is in this
    // widget or one of its children, and only because addAction() attaches the action to the
    // widget.
    auto makeAction = [&](const char* object, const QString& text, const char* icon,
                          const QKeySequence& keys, void (FeatureTreeWidget::*slot)()) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(object));
        a->setIconText(text);
        a->setText(text);
        if (icon) a->setIcon(QIcon(QString::fromLatin1(icon)));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_actionAdd = makeAction("actionAddToFavourites", tr("Add to Favorites"),
                             ":/lumenqtwidgets/Resources/Favorite_plus.png",
                             QKeySequence(QStringLiteral("Ctrl+D")),
                             &FeatureTreeWidget::AddToFavourites_triggered);
    m_actionUp = makeAction(
        "actionMoveFavouriteUp", tr("Move Up"), ":/lumenqtwidgets/Resources/Move_Up.png",
        QKeySequence(QStringLiteral("Ctrl+Up")), &FeatureTreeWidget::FavouriteMoveUp_triggered);
    m_actionDown = makeAction(
        "actionMoveFavouriteDown", tr("Move Down"), ":/lumenqtwidgets/Resources/Move_Down.png",
        QKeySequence(QStringLiteral("Ctrl+Down")), &FeatureTreeWidget::FavouriteMoveDown_triggered);
    // The Delete key itself: the platform's standard Delete binding also holds Ctrl+D on
    // Linux desktops, which is "Add to Favorites" here.
    m_actionRemove = makeAction(
        "actionRemoveFavourite", tr("Remove"), ":/lumenqtwidgets/Resources/Favorite_minus.png",
        QKeySequence(Qt::Key_Delete), &FeatureTreeWidget::FavouriteRemove_triggered);
    // Disabled until a row becomes current; from then on onCurrentChanged() decides for each
    // action.
    for (QAction* a : {m_actionAdd, m_actionUp, m_actionDown, m_actionRemove})
        a->setEnabled(false);
    m_actionTogglePolling = makeAction("actionTogglePolling", tr("Polling"), nullptr,
                                       QKeySequence(), &FeatureTreeWidget::TogglePolling_triggered);
    m_actionTogglePolling->setCheckable(true);
    m_actionTogglePolling->setChecked(m_checkBoxPolling->isChecked());
    m_resetButton->setPopupMode(QToolButton::DelayedPopup);

    const QKeySequence find(QStringLiteral("Ctrl+F"));
    // Both keys act in the whole window, so the search field can be reached wherever the focus is
    // in it.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F3), find}) {
        auto* s = new QShortcut(keys, m_filterEdit);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, m_filterEdit, [this] { m_filterEdit->setFocus(); });
    }
    m_filterEdit->setHintText(tr("Search (%1)").arg(find.toString(QKeySequence::NativeText)));
    auto* collapse = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+-")), m_treeView);
    collapse->setContext(Qt::WindowShortcut);
    connect(collapse, &QShortcut::activated, m_treeView, &QTreeView::collapseAll);
    auto* expandAll = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift++")), this);
    expandAll->setContext(Qt::WindowShortcut);
    // Despite the variable's name this opens the tree only as deep as expandTree() goes, whereas
    // the collapse shortcut closes every row.
    connect(expandAll, &QShortcut::activated, this, &FeatureTreeWidget::expandTree);
}

FeatureTreeWidget::~FeatureTreeWidget() {
    GetLazyTraceStructInstance_().sequence->debug("FeatureTreeWidget::~FeatureTreeWidget()");
    // The view goes first, while this widget is whole (its signals reach slots of ours).
    delete m_treeView;
    // From here on extension() answers null, so late calls that test it do nothing.
    m_treeView = nullptr;
}

void FeatureTreeWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("FeatureTreeWidgetClass"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("FeatureTreeWidget"));
    auto* vbox = new QVBoxLayout(this);
    vbox->setObjectName(QStringLiteral("vboxLayout"));
    vbox->setSpacing(6);
    vbox->setContentsMargins(9, 9, 9, 9);
    auto* search = new QHBoxLayout;
    search->setObjectName(QStringLiteral("horizontalLayout_2"));
    search->setSpacing(6);
    const QMargins m = search->contentsMargins();
    search->setContentsMargins(m.left(), 0, m.right(), 0);
    m_filterEdit = new SearchEdit(this);
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    search->addWidget(m_filterEdit);
    vbox->addLayout(search);
    m_treeView = new FeatureTreeView(this);
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_treeView->setDragEnabled(true);
    // The view measures one row and uses that height for all of them, so a delegate or item that
    // needs a taller row would be cut off.
    m_treeView->setUniformRowHeights(true);
    m_treeView->setAllColumnsShowFocus(true);
    vbox->addWidget(m_treeView);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("hboxLayout"));
    bottom->setSpacing(6);
    bottom->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(tr("User &Level:"), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_comboBox = new QComboBox(this);
    m_comboBox->setObjectName(QStringLiteral("comboBox"));
    // Reached by the Tab key but not by a click, so choosing a level with the mouse leaves the
    // keyboard focus where it was.
    m_comboBox->setFocusPolicy(Qt::TabFocus);
    // The order is part of the logic: onVisibilityChanged() casts the item index straight to
    // EVisibility, and setVisibility() maps levels back to these positions.
    m_comboBox->addItems({tr("Beginner"), tr("Expert"), tr("Guru"), QStringLiteral("Debug")});
    // Lets the label's mnemonic, Alt+L in the untranslated text, move the focus to the selector.
    m_label->setBuddy(m_comboBox);
    m_checkBoxViewAllFavorites = new QCheckBox(tr("Show Unavailable Favorites"), this);
    m_checkBoxViewAllFavorites->setObjectName(QStringLiteral("checkBoxViewAllFavorites"));
    m_checkBoxViewAllFavorites->setToolTip(QString());
    m_checkBoxViewAllFavorites->setChecked(true);
    m_checkBoxPolling = new QCheckBox(tr("P&olling"), this);
    m_checkBoxPolling->setObjectName(QStringLiteral("checkBoxPolling"));
    m_checkBoxPolling->setToolTip(QString());
    m_checkBoxPolling->setChecked(true);
    m_resetButton = new QToolButton(this);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setIcon(QIcon(QStringLiteral(":/lumenqtwidgets/Resources/refresh.png")));
    m_resetButton->setText(QStringLiteral("..."));
    m_resetButton->setToolTip(tr("Refresh"));
    m_resetButton->setStatusTip(tr("Refreshes the  feature tree"));
    // Must stay after setText(), which replaces a button's shortcut with the mnemonic of the new
    // text, or clears it if there is none.
    m_resetButton->setShortcut(QKeySequence(Qt::Key_F5));
    m_resetButton->setArrowType(Qt::NoArrow);
    bottom->addWidget(m_label);
    bottom->addWidget(m_comboBox);
    bottom->addItem(new QSpacerItem(91, 22, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottom->addWidget(m_checkBoxViewAllFavorites);
    bottom->addWidget(m_checkBoxPolling);
    bottom->addWidget(m_resetButton);
    vbox->addLayout(bottom);
    // Connects the on_<object name>_<signal> slots, so it has to run after the children have their
    // names. Renaming "resetButton", "checkBoxPolling" or "checkBoxViewAllFavorites" without its
    // slot breaks that connection while the code still compiles.
    QMetaObject::connectSlotsByName(this);
}

// Null when the view is gone or its model does not implement the extension.
IFeatureTreeModelExtension* FeatureTreeWidget::extension() const {
    return m_treeView ? dynamic_cast<IFeatureTreeModelExtension*>(m_treeView->model()) : nullptr;
}

void FeatureTreeWidget::notifyGroupRows() {
    if (IFeatureTreeModelExtension* e = extension()) e->refreshGroupRows();
}

// Records the node value of each expanded row, top down, and that of the current row. A collapsed
// row ends the descent, so expanded rows below it are not recorded. It has to run before the proxy
// gets the search text, while the unfiltered tree is still in place.
void FeatureTreeWidget::saveExpandedRows() {
    m_savedExpanded.clear();
    QAbstractItemModel* model = m_treeView->model();
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& index) {
        if (!m_treeView->isExpanded(index)) return;
        m_savedExpanded << index.data(FeatureTreeItem::NodeRole).toULongLong();
        for (int r = 0; r < model->rowCount(index); ++r)
            visit(model->index(r, 0, index));
    };
    for (int r = 0; r < model->rowCount(); ++r)
        visit(model->index(r, 0));
    const QModelIndex current = m_treeView->currentIndex();
    m_savedCurrent = current.isValid() ? current.data(FeatureTreeItem::NodeRole) : QVariant();
}

// Walks all rows in the same top-down order, expanding those whose value was saved and collapsing
// the others. With 7 and 9 saved, rows 7, 8 and 9 end up open, closed and open.
void FeatureTreeWidget::restoreExpandedRows() {
    QAbstractItemModel* model = m_treeView->model();
    // Painting is held back until the walk is over, so the single steps do not show on screen.
    m_treeView->setUpdatesEnabled(false);
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& index) {
        const qulonglong id = index.data(FeatureTreeItem::NodeRole).toULongLong();
        // removeOne() uses up one entry per expanded row. If a node has two rows and its value was
        // saved once, only the first row met is opened.
        if (!m_savedExpanded.isEmpty() && m_savedExpanded.removeOne(id))
            m_treeView->expand(index);
        else
            m_treeView->collapse(index);
        for (int r = 0; r < model->rowCount(index); ++r)
            visit(model->index(r, 0, index));
    };
    for (int r = 0; r < model->rowCount(); ++r)
        visit(model->index(r, 0));
    m_treeView->setUpdatesEnabled(true);
    if (m_savedCurrent.isValid()) {
        if (IFeatureTreeModelExtension* e = extension())
            m_treeView->setCurrentIndex(
                e->findIndexByData(FeatureTreeItem::NodeRole, m_savedCurrent, nullptr, 0));
        // Reset so that a later restore cannot jump to a row saved for an earlier search.
        m_savedCurrent = QVariant();
    }
}

// Applies a new search text: the proxy filters, the tree opens, the match counts are signalled and
// the summary line is updated. The counts are read only after setSearchText(), because they belong
// to the new text.
void FeatureTreeWidget::onFilterTextChanged(const QString& newText) {
    // The search runs to its end here, without a nested event loop: a key or a closed camera
    // handled inside this slot would delete this widget under it, or leave the tree filtered
    // by an earlier text than the field shows.
    m_searchText = newText;
    // The wait cursor is shown for the first search of this widget only; m_firstSearch is cleared
    // further down.
    const bool wait = m_firstSearch;
    if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
    FeatureTreeProxyModel* proxy = m_treeView->proxy();
    // Must be read before setSearchText() changes the pattern. Typing "G", then "Ga", then
    // clearing the field saves the rows at "G", does neither at "Ga" and restores them at the
    // empty text.
    const bool wasRunning = !proxy->filterRegExp().pattern().isEmpty();
    if (!wasRunning && !newText.isEmpty()) saveExpandedRows();
    proxy->setSearchText(newText);
    if (wasRunning && newText.isEmpty()) restoreExpandedRows();
    m_treeView->highlighter()->searchText = newText;
    FeatureTreeItem* line = proxy->searchItem();
    if (!newText.isEmpty()) {
        expandTree();
        m_treeView->viewport()->update();
        const int visible = proxy->visibleMatchCount();
        const int hidden = proxy->hiddenMatchCount();
        // Total first, then the part hidden by the user level: 12 visible and 3 hidden matches are
        // sent as (15, 3), and the summary reads 15 results, 3 of them at a higher level.
        emit filterMatchesChanged(visible + hidden, hidden);
        const QString summary =
            QStringLiteral("<B>%1 search results (%2 of them visible at higher user level)</B>")
                .arg(visible + hidden)
                .arg(hidden);
        if (line) {
            line->setName(QStringLiteral("<HTML>") + summary);
            line->setHtmlText(summary);
            // The summary line is given the lowest level only when some matches are hidden;
            // otherwise it is set to Invisible.
            line->setVisibility(hidden > 0 ? Beginner : Invisible);
        }
    } else {
        emit filterMatchesChanged(0, 0);
        if (line) {
            line->setName(QString());
            line->setHtmlText(QString());
            line->setVisibility(Invisible);
        }
    }
    notifyGroupRows();
    if (wait) QApplication::restoreOverrideCursor();
    m_firstSearch = false;
    // Runs after the summary line has its new visibility, so that the filter takes the line into
    // account.
    proxy->refilter();
    notifyGroupRows();
    // Expands a second time, for rows that only the refilter let in.
    if (!newText.isEmpty()) expandTree();
}

// Runs the current search again after the level or the favourites have changed. It goes to the
// proxy directly, so the rows saved by saveExpandedRows() stay those from before the search.
void FeatureTreeWidget::reapplyFilter() {
    FeatureTreeProxyModel* proxy = m_treeView->proxy();
    if (!proxy) return;
    // Going through the empty text makes the next call a real change, even if the proxy already
    // holds the same search text.
    proxy->setSearchText(QString());
    proxy->setSearchText(m_searchText);
    if (!m_searchText.isEmpty()) expandTree();
    proxy->refilter();
    notifyGroupRows();
}

// Tells listeners about the new current row and sets the favourites actions to match it. A row
// without a node is reported as a null node, followed by its HTML text if it has one.
void FeatureTreeWidget::onCurrentChanged(const QModelIndex& current) {
    IFeatureTreeModelExtension* e = extension();
    if (current.isValid() && e) {
        if (FeatureTreeItem* item = e->itemFromIndex(current)) {
            auto* nodeItem = qobject_cast<FeatureTreeINodeItem*>(item);
            INode* node = nodeItem ? nodeItem->node() : nullptr;
            emit onCurrentChanged(node);
            if (!node && item->hasHtmlText()) emit onNewText(item->htmlText());
        }
    }
    if (!e) return;
    // An invalid index gets this far too, so the actions are also re-evaluated when no row is
    // current.
    FeatureTreeItem* item = e->itemFromIndex(current);
    m_actionAdd->setEnabled(e->canAddToFavorites(current));
    m_actionRemove->setEnabled(item && e->isFavorite(item));
    m_actionUp->setEnabled(e->canMoveFavorite(current, true));
    m_actionDown->setEnabled(e->canMoveFavorite(current, false));
}

// The menu is built for the current row, not for the row at the given point, which only places the
// menu. The actions belong to this widget and keep the enabled state that onCurrentChanged() gave
// them.
void FeatureTreeWidget::contextualMenu(const QPoint& point) {
    const QModelIndex current = m_treeView->currentIndex();
    if (!current.isValid()) return;
    IFeatureTreeModelExtension* e = extension();
    QMenu menu(this);
    FeatureTreeItem* item = e ? e->itemFromIndex(current) : nullptr;
    if (item && e->isFavorite(item)) {
        menu.addAction(m_actionUp);
        menu.addAction(m_actionDown);
        menu.addSeparator();
        menu.addAction(m_actionRemove);
    } else {
        menu.addAction(m_actionAdd);
    }
    menu.exec(mapToGlobal(point));
}

void FeatureTreeWidget::AddToFavourites_triggered() {
    IFeatureTreeModelExtension* e = extension();
    const QModelIndex current = m_treeView->currentIndex();
    if (!e || !e->canAddToFavorites(current)) return;
    auto* nodeItem = qobject_cast<FeatureTreeINodeItem*>(e->itemFromIndex(current));
    // The position is the largest int, higher than that of any existing favourite.
    e->addFavorite(nodeItem ? nodeItem->node() : nullptr, 2147483647);
    m_treeView->proxy()->refilter();
    notifyGroupRows();
}

void FeatureTreeWidget::FavouriteMoveUp_triggered() {
    IFeatureTreeModelExtension* e = extension();
    const QModelIndex current = m_treeView->currentIndex();
    if (e && current.isValid()) e->moveFavorite(current, true);
}

void FeatureTreeWidget::FavouriteMoveDown_triggered() {
    IFeatureTreeModelExtension* e = extension();
    const QModelIndex current = m_treeView->currentIndex();
    if (e && current.isValid()) e->moveFavorite(current, false);
}

// Removes the current favourite and moves the current row to a neighbour. The neighbour is chosen
// first, since it can no longer be found from the removed row afterwards.
void FeatureTreeWidget::FavouriteRemove_triggered() {
    IFeatureTreeModelExtension* e = extension();
    const QModelIndex current = m_treeView->currentIndex();
    if (!e || !current.isValid()) return;
    FeatureTreeItem* item = e->itemFromIndex(current);
    if (!item || !e->isFavorite(item)) return;
    // Persistent indexes follow their rows when the model changes. A plain index could point to
    // another row after the current row moves, the favourite goes or the filter is rebuilt.
    const QPersistentModelIndex removed(current);
    // With A, B and C in view, removing B selects C; removing C, if nothing is below it, selects
    // B.
    QModelIndex next = m_treeView->indexBelow(current);
    if (!next.isValid()) next = m_treeView->indexAbove(current);
    const QPersistentModelIndex target(next);
    m_treeView->clearSelection();
    m_treeView->setCurrentIndex(next);
    e->removeFavorite(removed);
    reapplyFilter();
    // Set again because rebuilding the filter can move the current row. The target may itself be
    // gone by now, hence the test.
    if (target.isValid()) m_treeView->setCurrentIndex(target);
}

void FeatureTreeWidget::TogglePolling_triggered() {
    emit pollingStateChanged(m_actionTogglePolling->isChecked());
}

// Sets one level in the view, the model and the selector, then rebuilds the filter so that the
// rows match it. It emits no visibilityChanged(); only a user's choice does.
void FeatureTreeWidget::setVisibility(EVisibility level) {
    m_treeView->setVisibility(level);
    if (IFeatureTreeModelExtension* e = extension()) e->setVisibility(level);
    m_comboBox->setCurrentIndex(level == Expert      ? 1
                                : level == Guru      ? 2
                                : level == Invisible ? 3
                                                     : 0);
    reapplyFilter();
}

// The range test keeps the cast within the four levels that the selector offers at most.
void FeatureTreeWidget::onVisibilityChanged(int index) {
    if (index < 0 || index > 3) return;
    const auto level = static_cast<EVisibility>(index);
    setVisibility(level);
    emit visibilityChanged(level);
    // Repeated after the signal, so the filter also reflects what directly connected receivers
    // have changed.
    reapplyFilter();
}

void FeatureTreeWidget::setPolling(bool polling) {
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    e->setPolling(polling);
    // setChecked() raises neither clicked() nor triggered(), so matching the two controls to the
    // model does not emit pollingStateChanged() again.
    m_checkBoxPolling->setChecked(polling);
    m_actionTogglePolling->setChecked(polling);
}

bool FeatureTreeWidget::isPolling() const {
    IFeatureTreeModelExtension* e = extension();
    return e && e->isPolling();
}

void FeatureTreeWidget::setViewAllFavorites(bool viewAll) {
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    e->setViewAllFavorites(viewAll);
    m_checkBoxViewAllFavorites->setChecked(viewAll);
}

bool FeatureTreeWidget::isViewAllFavorites() const {
    IFeatureTreeModelExtension* e = extension();
    return e && e->isViewAllFavorites();
}

void FeatureTreeWidget::on_checkBoxPolling_clicked() {
    emit pollingStateChanged(m_checkBoxPolling->isChecked());
}

void FeatureTreeWidget::on_checkBoxViewAllFavorites_clicked() {
    emit viewAllFavoritesStateChanged(m_checkBoxViewAllFavorites->isChecked());
    // A directly connected receiver that calls setViewAllFavorites() has done so by now, so the
    // rebuilt filter uses the new setting.
    reapplyFilter();
}

void FeatureTreeWidget::setMonitorMode(bool on) {
    if (IFeatureTreeModelExtension* e = extension()) e->setMonitorMode(on);
}

void FeatureTreeWidget::enableNodeCallbacks(bool on) {
    if (IFeatureTreeModelExtension* e = extension()) e->setNodeCallbacksEnabled(on);
}

void FeatureTreeWidget::refresh() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (IFeatureTreeModelExtension* e = extension()) e->invalidateNodeMaps();
    QApplication::restoreOverrideCursor();
}

void FeatureTreeWidget::on_resetButton_clicked() {
    refresh();
}

// The filter file is applied first, so the rows are created from nodes that already carry the
// imposed visibility and access mode. Its result is ignored: a node map without a usable filter
// file is still added.
void FeatureTreeWidget::addNodeMap(INodeMap* pNodeMap, QString rootName, QString roleName,
                                   bool isUtf8) {
    (void)NodeMapFilter::apply(pNodeMap);
    IFeatureTreeModelExtension* e = extension();
    if (!e) return;
    e->addNodeMap(pNodeMap, rootName, roleName, isUtf8);
    m_treeView->proxy()->refilter();
    notifyGroupRows();
    // Opens the first top-level row if the favourites data is marked as expanded.
    if (e->favoritesData()->isExpanded()) m_treeView->expand(m_treeView->model()->index(0, 0));
}

void FeatureTreeWidget::clear() {
    if (IFeatureTreeModelExtension* e = extension()) e->clear();
}

// Depth counts from 0, so levels 0, 1 and 2 are opened and rows of level 3 come into view.
void FeatureTreeWidget::expandTree() {
    m_treeView->expandToDepth(2);
}

// Copies the rows of the view's model as text, one line per row, including rows under collapsed
// parents.
void FeatureTreeWidget::copyToClipboard() {
    if (!extension()) return;
    QAbstractItemModel* model = m_treeView->model();
    QString text;
    std::function<void(const QModelIndex&, int)> visit = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex name = model->index(r, 0, parent);
            // Indent and padded name fill 40 characters, which lines up the values: at depth 2, 4
            // blanks and a name padded to 36. From depth 20 on nothing is left to pad, and a name
            // that is too long is kept whole.
            const int width = 40 - 2 * depth;
            text += QString(2 * depth, QLatin1Char(' '));
            const QString label = name.data(Qt::DisplayRole).toString();
            text += width > 0 ? label.leftJustified(width, QLatin1Char(' ')) : label;
            text += QLatin1Char('\t') +
                    model->index(r, 1, parent).data(Qt::DisplayRole).toString() + QLatin1Char('\n');
            visit(name, depth + 1);
        }
    };
    visit(QModelIndex(), 0);
    QApplication::clipboard()->setText(text);
}

// Passes a font change on to all descendants, nested ones included, after the base class has
// handled it. The base class's result is returned whatever the children do.
bool FeatureTreeWidget::event(QEvent* event) {
    const bool result = TreeWidgetBase::event(event);
    if (event->type() == QEvent::FontChange)
        for (QWidget* w : findChildren<QWidget*>())
            QApplication::sendEvent(w, event);
    return result;
}

// Sees only keys that the focused child has not consumed. Escape twice in a row clears the search,
// while another key arriving in between starts the count again.
void FeatureTreeWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        g_escapePending = false;
    } else if (!g_escapePending) {
        g_escapePending = true;
    } else {
        // Clearing the field raises textChanged(), so onFilterTextChanged() ends the search and
        // restores the expanded rows.
        m_filterEdit->clear();
        g_escapePending = false;
    }
    QWidget::keyPressEvent(event);
}
