/*
 * Filters the feature tree for a search text and a visibility level, and passes the rest of the
 * extension interface on to the source model. A search first creates the missing source rows, then
 * empties the match sets, then lets Qt call filterAcceptsRow, which fills those sets again through
 * rowMatches while it decides. The sets are therefore a by-product of filtering, and their counts
 * belong to the latest pass. Forwarded calls translate indexes between proxy and source, and fall
 * back to a neutral result when source() is null.
 */
#include "widgets/tree/FeatureTreeProxyModel.h"

#include <functional>

#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeModel.h"

FeatureTreeProxyModel::FeatureTreeProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {}

// Gives null both when no source is set and when the source is some other model type, so callers
// test the result before using it.
FeatureTreeModel* FeatureTreeProxyModel::source() const {
    return qobject_cast<FeatureTreeModel*>(sourceModel());
}

// Walks the source depth first from the invisible root. It works on source indexes throughout, so
// rows that the filter currently drops are populated too.
void FeatureTreeProxyModel::populateSource() {
    FeatureTreeModel* model = source();
    if (!model) return;
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        // Fetching has to come before counting: rowCount would otherwise miss the children that
        // fetchMore is about to create, and their subtrees would stay unpopulated.
        if (model->canFetchMore(parent)) model->fetchMore(parent);
        const int rows = model->rowCount(parent);
        for (int r = 0; r < rows; ++r)
            visit(model->index(r, 0, parent));
    };
    visit(QModelIndex());
}

// The sets are cleared after populating because inserted rows can already run through
// filterAcceptsRow with the old text and leave names behind. Setting the string then starts the
// pass that fills them for the new text.
void FeatureTreeProxyModel::setSearchText(const QString& text) {
    populateSource();
    m_visibleMatches.clear();
    m_hiddenMatches.clear();
    setFilterFixedString(text);
}

void FeatureTreeProxyModel::refilter() {
    populateSource();
    m_visibleMatches.clear();
    m_hiddenMatches.clear();
    invalidateFilter();
}

// The row itself is tested first, so its name reaches the match sets even if an ancestor would
// have kept it anyway. The subtree search comes last because it can visit the most rows.
bool FeatureTreeProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
    if (m_filterSuspended) return true;
    if (rowMatches(row, parent)) return true;
    // Keeps what lies below a match, such as the children of a matching feature that is not a
    // category. The walk ends at the invalid index of the invisible root.
    for (QModelIndex a = parent; a.isValid(); a = a.parent())
        if (rowMatches(a.row(), a.parent())) return true;
    return descendantMatches(row, parent);
}

// Tests one row alone, without its relatives, and records a hit under the feature name. A name
// found in several places counts once, since the sets hold distinct strings.
bool FeatureTreeProxyModel::rowMatches(int row, const QModelIndex& parent) const {
    FeatureTreeModel* model = source();
    if (!model) return false;
    const QModelIndex index = model->index(row, 0, parent);
    if (!index.isValid()) return false;
    const QString pattern = filterRegExp().pattern();
    // Link rows match only while the search text is empty. During a search they can still stay
    // through a matching ancestor or descendant.
    if (model->data(index, FeatureTreeItem::IsLinkRole).toBool() && !pattern.isEmpty())
        return false;
    const QString display = model->data(index, Qt::DisplayRole).toString();
    const QString name = model->data(index, FeatureTreeItem::NameRole).toString();
    const bool category = model->data(index, FeatureTreeItem::IsCategoryRole).toBool();
    const int visibility = model->data(index, FeatureTreeItem::VisibilityRole).toInt();
    if (name == QLatin1String("Root")) return false;
    const bool visibleHere = visibility <= m_visibility;
    const Qt::CaseSensitivity cs = filterCaseSensitivity();
    // An empty pattern is contained in every string, so without a search text each row that gets
    // here and is not a category is a hit. Categories never hit by themselves and stay through
    // their relatives.
    const bool hit = !category && (display.contains(pattern, cs) || name.contains(pattern, cs));
    // With the level at Beginner, a matching Guru feature goes to the hidden set, while an
    // Invisible one is counted in neither, as no user level would reveal it.
    if (hit && visibleHere)
        m_visibleMatches.insert(name);
    else if (hit && visibility < GenApi::Invisible)
        m_hiddenMatches.insert(name);
    // The search-result line must survive whatever text is typed, so its key stands in for a hit.
    // It adds nothing to the match sets.
    FeatureTreeItem* item = model->itemFromIndex(index);
    const bool searchLine =
        item && item->key().compare(QLatin1String("Search"), Qt::CaseInsensitive) == 0;
    return (hit || searchLine) && visibleHere;
}

// Keeps the path to a match visible: a category whose grandchild matches fails rowMatches, but is
// accepted here through the second loop. The search stops at the first match, so it does not by
// itself record every match below the row.
bool FeatureTreeProxyModel::descendantMatches(int row, const QModelIndex& parent) const {
    FeatureTreeModel* model = source();
    if (!model) return false;
    const QModelIndex index = model->index(row, 0, parent);
    FeatureTreeItem* item = model->itemFromIndex(index);
    if (!item) return false;
    const int n = item->populatedChildCount();  // rows are made before a pass, never here
    if (n == 0) return false;
    // Direct children are tried before going deeper, which avoids descending into one branch when
    // a sibling already matches.
    for (int r = 0; r < n; ++r)
        if (rowMatches(r, index)) return true;
    for (int r = 0; r < n; ++r)
        if (descendantMatches(r, index)) return true;
    return false;
}

// ---- forwarding

bool FeatureTreeProxyModel::isFavorite(FeatureTreeItem* item) const {
    return source() && source()->isFavorite(item);
}
bool FeatureTreeProxyModel::isFavoritesItem(FeatureTreeItem* item) const {
    return source() && source()->isFavoritesItem(item);
}
// A row that the filter has dropped has no proxy index, so an invalid result can also mean that
// the item exists but is filtered out. The find methods below behave the same way.
QModelIndex FeatureTreeProxyModel::indexFromItem(FeatureTreeItem* item, int column) const {
    return source() ? mapFromSource(source()->indexFromItem(item, column)) : QModelIndex();
}
QModelIndex FeatureTreeProxyModel::favoritesIndex() const {
    return source() ? mapFromSource(source()->favoritesIndex()) : QModelIndex();
}
void FeatureTreeProxyModel::setPolling(bool on) {
    if (source()) source()->setPolling(on);
}
bool FeatureTreeProxyModel::isPolling() const {
    return source() && source()->isPolling();
}
void FeatureTreeProxyModel::setViewAllFavorites(bool on) {
    if (source()) source()->setViewAllFavorites(on);
}
bool FeatureTreeProxyModel::isViewAllFavorites() const {
    return source() && source()->isViewAllFavorites();
}
void FeatureTreeProxyModel::setUpdatesEnabled(bool on) {
    if (source()) source()->setUpdatesEnabled(on);
}
QModelIndex FeatureTreeProxyModel::findIndex(FeatureTreeItem* item, FeatureTreeItem* start,
                                             int column) const {
    return source() ? mapFromSource(source()->findIndex(item, start, column)) : QModelIndex();
}
QModelIndex FeatureTreeProxyModel::findIndexByKey(const QString& key, FeatureTreeItem* start,
                                                  int column) const {
    return source() ? mapFromSource(source()->findIndexByKey(key, start, column)) : QModelIndex();
}
QModelIndex FeatureTreeProxyModel::findIndexByData(int role, const QVariant& value,
                                                   FeatureTreeItem* start, int column) const {
    return source() ? mapFromSource(source()->findIndexByData(role, value, start, column))
                    : QModelIndex();
}
void FeatureTreeProxyModel::addNodeMap(GenApi::INodeMap* nodeMap, const QString& rootName,
                                       const QString& roleName, bool isUtf8) {
    if (!source()) return;
    // Rows arrive in the proxy while the new tree is still incomplete, when a parent could be
    // rejected for lack of children. Suspension accepts them unseen and leaves the match sets
    // alone. Ending it starts no pass, so the rows stay accepted until refilter or setSearchText
    // runs.
    m_filterSuspended = true;
    source()->addNodeMap(nodeMap, rootName, roleName, isUtf8);
    populateSource();
    m_filterSuspended = false;
}
void FeatureTreeProxyModel::updateFavorites() {
    if (source()) source()->updateFavorites();
}
void FeatureTreeProxyModel::createTopLevelItems() {
    if (source()) source()->createTopLevelItems();
}
// The index comes from the view and so belongs to the proxy; the source model needs its own index
// for the same row.
bool FeatureTreeProxyModel::removeFavorite(const QModelIndex& index) {
    return source() && source()->removeFavorite(mapToSource(index));
}
bool FeatureTreeProxyModel::addFavorite(GenApi::INode* node, int position) {
    return source() && source()->addFavorite(node, position);
}
FavoritesData* FeatureTreeProxyModel::favoritesData() {
    if (source()) return source()->favoritesData();
    // Spares callers a null check when there is no feature model. The object is shared by all
    // proxies in that state.
    static FavoritesData* fallback = new FavoritesData;  // kept until exit
    return fallback;
}
bool FeatureTreeProxyModel::moveFavorite(const QModelIndex& index, bool up) {
    return source() && source()->moveFavorite(mapToSource(index), up);
}
bool FeatureTreeProxyModel::canMoveFavorite(const QModelIndex& index, bool up) const {
    return source() && source()->canMoveFavorite(mapToSource(index), up);
}
bool FeatureTreeProxyModel::canAddToFavorites(const QModelIndex& index) const {
    return source() && source()->canAddToFavorites(mapToSource(index));
}
void FeatureTreeProxyModel::invalidateNodeMaps() {
    if (source()) source()->invalidateNodeMaps();
}
void FeatureTreeProxyModel::populate(FeatureTreeINodeItem* item, bool valueNode) {
    if (source()) source()->populate(item, valueNode);
}
// rowMatches reads the copy kept here, whereas visibility() answers from the source, so both are
// set together. No filter pass starts by itself; call refilter afterwards.
void FeatureTreeProxyModel::setVisibility(int level) {
    m_visibility = level;
    if (source()) source()->setVisibility(level);
}
int FeatureTreeProxyModel::visibility() const {
    return source() ? source()->visibility() : 0;
}
void FeatureTreeProxyModel::setMonitorMode(bool on) {
    if (source()) source()->setMonitorMode(on);
}
void FeatureTreeProxyModel::setNodeCallbacksEnabled(bool on) {
    if (source()) source()->setNodeCallbacksEnabled(on);
}
bool FeatureTreeProxyModel::nodeCallbacksEnabled() const {
    return source() && source()->nodeCallbacksEnabled();
}
// Relies on source indexes carrying their item as internal pointer. An invalid proxy index maps to
// an invalid source index and gives null.
FeatureTreeItem* FeatureTreeProxyModel::itemFromIndex(const QModelIndex& index) const {
    const QModelIndex s = mapToSource(index);
    return s.isValid() ? static_cast<FeatureTreeItem*>(s.internalPointer()) : nullptr;
}
void FeatureTreeProxyModel::setHighlighter(SearchHighlighter* highlighter) {
    if (source()) source()->setHighlighter(highlighter);
}
FeatureTreeItem* FeatureTreeProxyModel::searchItem() const {
    return source() ? source()->searchItem() : nullptr;
}
void FeatureTreeProxyModel::refreshGroupRows() {
    if (source()) source()->refreshGroupRows();
}
void FeatureTreeProxyModel::clear() {
    if (source()) source()->clear();
}
void FeatureTreeProxyModel::onNodeUpdated(QPointer<FeatureTreeINodeItem> item) {
    if (source()) source()->onNodeUpdated(item);
}
void FeatureTreeProxyModel::onTimerPoll() {
    if (source()) source()->onTimerPoll();
}
QString FeatureTreeProxyModel::roleName(GenApi::INodeMap* nodeMap) const {
    return source() ? source()->roleName(nodeMap) : QStringLiteral("unknown NodeMap name");
}
void FeatureTreeProxyModel::addFavoritesOfNodeMap(GenApi::INodeMap* nodeMap,
                                                  const QString& roleName) {
    if (source()) source()->addFavoritesOfNodeMap(nodeMap, roleName);
}
// Without a source the answer is -1, which cannot be mistaken for the first position, 0.
int FeatureTreeProxyModel::favoriteIndexOfItem(FeatureTreeItem* item) const {
    return source() ? source()->favoriteIndexOfItem(item) : -1;
}
int FeatureTreeProxyModel::favoriteIndexOfIndex(const QModelIndex& index) const {
    return source() ? source()->favoriteIndexOfIndex(mapToSource(index)) : -1;
}
