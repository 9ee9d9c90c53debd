/*
 * Presents GenApi node maps as a two-column Qt tree, with a favorites heading and a search line
 * among the top-level rows. Indexes carry the item pointer, and child rows are created on demand
 * through fetchMore() and populate(). Favorites live in the shared FavoritesData store: edits go
 * to the store, while updateFavorites() rebuilds the rows from it, first as placeholders and then
 * as node rows for the maps that are registered. Row keys of the form role*name or Fav*role*name
 * tie a row back to its store entry. A node map must be registered with its role name before rows
 * are made from it, since those keys are built from that name.
 */
#include "widgets/tree/FeatureTreeModel.h"

#include <QDataStream>
#include <QDebug>
#include <QMimeData>
#include <functional>

#include "base/ErrorHelpers.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeFavoritesItem.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

namespace {
const char* const kMimeType = "application/x-fti";

// Recognizes the hint row that updateFavorites() shows when there are no favorites, so that it is
// not counted as an unavailable favorite.
bool isDummy(const FeatureTreeItem* item) {
    return item->key().compare(QLatin1String("Dummy"), Qt::CaseInsensitive) == 0;
}

// Reports an exception being handled through the error queue.
void reportCaught(const QString& context, const QString& message) {
    // The bare throw raises the current exception again to find its type, so this may be called
    // only from inside a catch block; without an active exception it ends the program.
    // GenericException derives from std::exception and must therefore be caught first.
    try {
        throw;
    } catch (const GenICam::GenericException& e) {
        showExceptionMessage(context, e, message, nullptr);
    } catch (const std::exception& e) {
        showExceptionMessage(context, e, message, nullptr);
    } catch (...) {
        showUnexpectedExceptionMessage(context, message, nullptr);
    }
}
}  // namespace

// The master root is an item without an index. Its children are the top-level rows, and an invalid
// QModelIndex stands for it throughout the model.
FeatureTreeModel::FeatureTreeModel(QObject* parent)
    : QAbstractItemModel(parent),
      m_masterRoot(new FeatureTreeItem(QString(), this, false, QStringLiteral("MasterRoot"),
                                       QString(), nullptr, false)) {
    // Qt needs the argument type registered to deliver nodeUpdated through a queued connection,
    // which is what it uses when the signal comes from another thread.
    qRegisterMetaType<QPointer<FeatureTreeINodeItem>>();
    // Each shot is armed by hand at the end of onTimerPoll(), so a slow pass delays the next one
    // instead of piling up timeouts.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &FeatureTreeModel::onTimerPoll);
}

FeatureTreeModel::~FeatureTreeModel() {
    if (m_polling) m_pollTimer.stop();
    // The rows point back to this model as their extension, so they are deleted here, while the
    // model's members still exist.
    delete m_masterRoot;
    FavoritesData& favorites = FavoritesData::instance();
    favorites.save(favorites.group());
}

// ---- item model

FeatureTreeItem* FeatureTreeModel::itemFromIndex(const QModelIndex& index) const {
    return index.isValid() ? static_cast<FeatureTreeItem*>(index.internalPointer()) : nullptr;
}

// Both columns of a row share the same item pointer; only the column number tells them apart. Rows
// not yet created have no child to return and give an invalid index.
QModelIndex FeatureTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= 2 || row < 0) return {};
    FeatureTreeItem* p = parent.isValid() ? itemFromIndex(parent) : m_masterRoot;
    FeatureTreeItem* c = p ? p->child(row) : nullptr;
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex FeatureTreeModel::parent(const QModelIndex& index) const {
    FeatureTreeItem* item = itemFromIndex(index);
    if (!item) return {};
    FeatureTreeItem* p = item->parent();
    if (!p || p == m_masterRoot) return {};
    // Children hang under column 0, so the parent index uses that column whichever column the
    // child index has.
    return createIndex(p->row(), 0, p);
}

int FeatureTreeModel::rowCount(const QModelIndex& parent) const {
    // Following the Qt convention, only column 0 has children.
    if (parent.column() > 0) return 0;
    FeatureTreeItem* item = parent.isValid() ? itemFromIndex(parent) : m_masterRoot;
    // Counts the rows made so far. Calling childCount() here could insert rows while a view is in
    // the middle of asking for the count.
    return item ? item->populatedChildCount() : 0;
}

// The invisible root yields a null item and so has nothing to fetch; its rows are added explicitly
// through insertRowsOf().
bool FeatureTreeModel::canFetchMore(const QModelIndex& parent) const {
    FeatureTreeItem* item = itemFromIndex(parent);
    return item && item->canPopulate();
}

void FeatureTreeModel::fetchMore(const QModelIndex& parent) {
    // The count is discarded: the call is made for its side effect of creating the missing
    // children.
    if (FeatureTreeItem* item = itemFromIndex(parent)) (void)item->childCount();
}

int FeatureTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

bool FeatureTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return true;
    if (parent.column() > 0) return false;
    FeatureTreeItem* item = itemFromIndex(parent);
    // Asks the item instead of counting rows, so a node whose children are not created yet can
    // still show an expander.
    return item && item->isExpandable();
}

QVariant FeatureTreeModel::data(const QModelIndex& index, int role) const {
    FeatureTreeItem* item = itemFromIndex(index);
    if (!item) return {};
    try {
        QVariant v = item->data(index.column(), role);
        m_dataErrorReported = false;
        return v;
    } catch (...) {
        // Views read data constantly, so a failing device would flood the user with messages.
        // After one report the flag silences further ones until a read succeeds, whichever cell
        // that read was for.
        if (!m_dataErrorReported) {
            m_dataErrorReported = true;
            reportCaught(QStringLiteral("FeatureTreeModel::data"),
                         QStringLiteral("Failed to get a feature value"));
        }
        return {};
    }
}

bool FeatureTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    FeatureTreeItem* item = itemFromIndex(index);
    // Only the value column can be edited, and only through EditRole.
    if (!item || role != Qt::EditRole || index.column() != 1) return false;
    if (!value.isValid() || !m_updatesEnabled) return false;
    try {
        // An unchanged value is not written again, yet the edit still counts as successful. The
        // comparison itself reads the value and may throw, so it sits inside the try block as
        // well.
        if (item->data(1, Qt::EditRole) != value) item->setData(1, value, Qt::EditRole);
        return true;
    } catch (...) {
        if (m_updatesEnabled)
            reportCaught(QStringLiteral("FeatureTreeModel::setData"),
                         QStringLiteral("Failed to set a feature value."));
        return false;
    }
}

QVariant FeatureTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("Feature");
    if (section == 1) return QStringLiteral("Value");
    return {};
}

Qt::ItemFlags FeatureTreeModel::flags(const QModelIndex& index) const {
    FeatureTreeItem* item = itemFromIndex(index);
    return item ? item->flags(index.column()) : Qt::NoItemFlags;
}

QStringList FeatureTreeModel::mimeTypes() const {
    return QAbstractItemModel::mimeTypes() << QString::fromLatin1(kMimeType);
}

QMimeData* FeatureTreeModel::mimeData(const QModelIndexList& indexes) const {
    QMimeData* mime = QAbstractItemModel::mimeData(indexes);
    // The base class returns null when there are no indexes or no types to encode, so an object is
    // made here to carry the row format.
    if (!mime) mime = new QMimeData;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QModelIndex& i : indexes)
        if (i.isValid())
            stream << static_cast<qint64>(reinterpret_cast<intptr_t>(i.internalPointer()));
    mime->setData(QString::fromLatin1(kMimeType), bytes);
    return mime;
}

bool FeatureTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                    const QModelIndex&) {
    if (action == Qt::IgnoreAction) return true;
    if (!data || !data->hasFormat(QString::fromLatin1(kMimeType))) return false;
    if (row == -1) row = m_masterRoot->populatedChildCount();
    FavoritesData& favorites = FavoritesData::instance();
    favorites.setBatching(true);
    QByteArray bytes = data->data(QString::fromLatin1(kMimeType));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    QList<FeatureTreeItem*> items;
    while (!stream.atEnd()) {
        qint64 value = 0;
        stream >> value;
        // A payload whose length is not a multiple of eight bytes ends in a failed read; the loop
        // stops there and keeps the rows read before it.
        if (stream.status() != QDataStream::Ok) break;
        auto* item = reinterpret_cast<FeatureTreeItem*>(static_cast<intptr_t>(value));
        // Only addresses of rows of this model are used; anything else is never dereferenced.
        if (value != 0 && m_masterRoot->contains(item)) items.append(item);
    }
    // Going backwards keeps the dragged order when new favorites are inserted at one fixed
    // position: with A and B dropped at 2, B goes in at 2, then A at 2, which leaves A at 2 and B
    // at 3.
    for (int i = items.size() - 1; i >= 0; --i) {
        FeatureTreeItem* item = items.at(i);
        // A row already under the favorites heading is moved; a node row from elsewhere in the
        // tree is added as a new favorite. Other rows are ignored.
        if (isFavorite(item)) {
            favorites.move(favoriteIndexOfItem(item), row);
        } else if (auto* nodeItem = qobject_cast<FeatureTreeINodeItem*>(item)) {
            addFavorite(nodeItem->node(), row);
        }
    }
    favorites.setBatching(false);
    return true;
}

// ---- extension

bool FeatureTreeModel::isFavorite(FeatureTreeItem* item) const {
    return item && m_favoritesItem && item->parent() == m_favoritesItem;
}

bool FeatureTreeModel::isFavoritesItem(FeatureTreeItem* item) const {
    return item && item == m_favoritesItem;
}

QModelIndex FeatureTreeModel::indexFromItem(FeatureTreeItem* item, int column) const {
    if (!item || item == m_masterRoot) return {};
    const int row = item->row();
    // A negative row means the item has no place in its parent's list, so no index can describe
    // it.
    if (row < 0) return {};
    return createIndex(row, column, item);
}

QModelIndex FeatureTreeModel::favoritesIndex() const {
    return indexFromItem(m_favoritesItem, 0);
}

void FeatureTreeModel::setPolling(bool on) {
    if (on == m_polling) return;
    m_polling = on;
    // Switching off does not stop a shot already armed; the chain ends in onTimerPoll(), which
    // re-arms only while m_polling is set.
    if (on) m_pollTimer.start(kPollIntervalMs);
}

void FeatureTreeModel::setViewAllFavorites(bool on) {
    FavoritesData::instance().setViewAll(on);
}

bool FeatureTreeModel::isViewAllFavorites() const {
    return FavoritesData::instance().isViewAll();
}

FeatureTreeItem* FeatureTreeModel::rootOrStart(FeatureTreeItem* start) const {
    return start ? start : m_masterRoot;
}

QModelIndex FeatureTreeModel::findIndex(FeatureTreeItem* item, FeatureTreeItem* start,
                                        int column) const {
    // The contains() check limits the result to the subtree below start; a null start means the
    // whole tree.
    return rootOrStart(start)->contains(item) ? indexFromItem(item, column) : QModelIndex();
}

QModelIndex FeatureTreeModel::findIndexByKey(const QString& key, FeatureTreeItem* start,
                                             int column) const {
    return indexFromItem(rootOrStart(start)->findByKey(key), column);
}

QModelIndex FeatureTreeModel::findIndexByData(int role, const QVariant& value,
                                              FeatureTreeItem* start, int column) const {
    return indexFromItem(rootOrStart(start)->findByData(role, value), column);
}

// Inserts ready-made rows between the begin and end calls that views rely on. The parent must
// already be in the tree, or be the master root, for its index to be right.
void FeatureTreeModel::insertRowsOf(FeatureTreeItem* parent, int position,
                                    const QList<FeatureTreeItem*>& rows) {
    // An empty list would give a last row before the first, which beginInsertRows() does not
    // accept.
    if (rows.isEmpty()) return;
    beginInsertRows(parent == m_masterRoot ? QModelIndex() : indexFromItem(parent, 0), position,
                    position + rows.size() - 1);
    for (int i = 0; i < rows.size(); ++i)
        parent->insertChild(rows.at(i), position + i);
    endInsertRows();
}

// Creates a node row wired to the highlighter and the update signal, but does not insert it; the
// caller does that through insertRowsOf() or its own begin and end calls.
FeatureTreeINodeItem* FeatureTreeModel::makeNodeRow(INode* node, bool isLink, const QString& prefix,
                                                    const QString& key, FeatureTreeItem* parent,
                                                    bool displayedElsewhere) {
    auto* row = new FeatureTreeINodeItem(node, this, isLink, prefix, key, parent,
                                         displayedElsewhere, m_utf8);
    row->setHighlighter(m_highlighter);
    connect(row, &FeatureTreeINodeItem::nodeUpdated, this, &FeatureTreeModel::onNodeUpdated);
    return row;
}

void FeatureTreeModel::addNodeMap(INodeMap* nodeMap, const QString& rootName,
                                  const QString& roleName, bool isUtf8) {
    m_utf8 = isUtf8;
    INode* root = nullptr;
    try {
        if (nodeMap) root = nodeMap->GetNode("Root");
    } catch (...) {
        reportCaught(QStringLiteral("FeatureTreeModel::addNodeMap"),
                     QStringLiteral("Failed to get the node 'Root' from the node map"));
        // Leaving here means neither an entry nor a row was added for this map.
        return;
    }
    // The role name is known before the first rows are made, so their keys carry it.
    auto entry = std::make_unique<NodeMapEntry>();
    // roleName() finds the role by searching m_nodeMaps, and populate() asks it when building
    // keys, so the entry has to be in the list before the root row creates its children.
    entry->roleName = roleName;
    entry->nodeMap = nodeMap;
    m_nodeMaps.push_back(std::move(entry));

    auto* rootRow =
        new FeatureTreeINodeItem(root, rootName, this, false, QStringLiteral("Root"),
                                 roleName + QStringLiteral("*Root"), m_masterRoot, false, false);
    rootRow->setHighlighter(m_highlighter);
    rootRow->setGroup(true);
    connect(rootRow, &FeatureTreeINodeItem::nodeUpdated, this, &FeatureTreeModel::onNodeUpdated);
    insertRowsOf(m_masterRoot, m_masterRoot->populatedChildCount(), {rootRow});
    addFavoritesOfNodeMap(nodeMap, roleName);
    (void)rootRow->childCount();
    try {
        // Drops the values cached in the nodes so that later reads are fresh. The rows are already
        // in place, so a failure is only logged.
        if (nodeMap) nodeMap->InvalidateNodes();
    } catch (...) {
        qWarning() << "Failed to invalidate the node map";
        warnCaughtException("FeatureTreeModel::addNodeMap");
    }
    refreshGroupRows();
}

// Creates the direct children of one node row and inserts them from row 0, so it expects a row
// without children. Normally these are the features of a readable category; in node debug mode
// they are the nodes that the node's properties refer to.
void FeatureTreeModel::populate(FeatureTreeINodeItem* item, bool valueNode) {
    INode* node = item ? item->node() : nullptr;
    if (!node) return;
    const QString role = roleName(node->GetNodeMap());
    const QString keyStart = role + QLatin1Char('*');
    QList<FeatureTreeItem*> rows;
    if (!isNodeDebugEnabled()) {
        auto* category = dynamic_cast<ICategory*>(node);
        // Nodes that are not categories, and categories that cannot be read, get no children in
        // this mode.
        if (!category || !GenApi::IsReadable(node->GetAccessMode())) return;
        FeatureList_t features;
        category->GetFeatures(features);
        for (INode* f : features) {
            if (!f || !f->IsFeature()) continue;
            rows.append(makeNodeRow(f, false, QStringLiteral("<pFeature>"),
                                    keyStart + gcText(f->GetName()), item, false));
        }
    } else {
        gcstring_vector names;
        node->GetPropertyNames(names);
        INodeMap* map = node->GetNodeMap();
        for (const gcstring& property : names) {
            // Only properties starting with "p" are followed, as these name other nodes; the rest
            // hold plain values.
            if (property.empty() || property[0] != 'p' || !map) continue;
            gcstring valueText, attributeText;
            node->GetProperty(property, valueText, attributeText);
            // One property can name several nodes, separated by tabs, and each node found gets its
            // own row.
            const QStringList values =
                gcText(valueText).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            const QStringList attributes =
                gcText(attributeText).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            const QString p = gcText(property);
            int nextAttribute = 0;
            for (const QString& v : values) {
                INode* target = map->GetNode(gcstring(v.toUtf8().constData()));
                if (!target) continue;
                // With the property pX, two nodes that both resolve and a single attribute "a",
                // the first row is labelled <pX [a]> and the second <pX>.
                const QString label =
                    nextAttribute < attributes.size()
                        ? QStringLiteral("<%1 [%2]>").arg(p, attributes.at(nextAttribute++))
                        : QStringLiteral("<%1>").arg(p);
                // Everything except pFeature is a cross reference and not containment.
                // canAddToFavorites() refuses both link rows and rows displayed elsewhere.
                const bool link = p.compare(QLatin1String("pFeature"), Qt::CaseInsensitive) != 0;
                const bool elsewhere =
                    valueNode || p.compare(QLatin1String("pDependent"), Qt::CaseInsensitive) == 0 ||
                    p.compare(QLatin1String("pTerminal"), Qt::CaseInsensitive) == 0 ||
                    p.compare(QLatin1String("pSelecting"), Qt::CaseInsensitive) == 0;
                rows.append(makeNodeRow(target, link, label, keyStart + gcText(target->GetName()),
                                        item, elsewhere));
            }
        }
    }
    insertRowsOf(item, 0, rows);
}

// Signals column 0 only; an item without a valid index is skipped.
void FeatureTreeModel::signalItemChanged(FeatureTreeItem* item) {
    const QModelIndex i = indexFromItem(item, 0);
    if (i.isValid()) emit dataChanged(i, i);
}

// Creates whichever of the two rows is absent, so repeated calls do no harm and a call after
// clear() makes them anew. Both go in at row 0, so when both are created the search line ends up
// above the favorites.
void FeatureTreeModel::createTopLevelItems() {
    if (!m_favoritesItem) {
        auto* heading = new FeatureTreeFavoritesItem(tr("Favorites"), this,
                                                     QStringLiteral("Favorites"), m_masterRoot);
        heading->setHtmlText(
            tr("<h1>Favorites</h1><b>This node contains a list of features selected by the "
               "user</b><br><br>To add a feature, right-click the feature and choose 'Add to "
               "Favorites' from the context menu. You can also use drag and drop to add features "
               "to your favorites.<br>Favorites can be moved up and down within the list as well "
               "as removed from the list by right-clicking an item and choosing the appropriate "
               "option from the context menu."));
        heading->setVisibility(Beginner);
        heading->setGroup(true);
        heading->setRichText(true);
        insertRowsOf(m_masterRoot, 0, {heading});
        // The member is set after the insertion, so isFavoritesItem() is still false for this row
        // while views react to the new row. The change signal that follows makes them ask again.
        m_favoritesItem = heading;
        signalItemChanged(heading);
    }
    if (!m_searchItem) {
        auto* line = new FeatureTreeItem(
            QStringLiteral("<HTML><B>X search results found (Y of them visible at higher user "
                           "level)</B>"),
            this, false, QStringLiteral("Search"), QStringLiteral("Search"), m_masterRoot, false);
        line->setVisibility(Invisible);
        line->setGroup(true);
        line->setRichText(true);
        insertRowsOf(m_masterRoot, 0, {line});
        m_searchItem = line;
        signalItemChanged(line);
    }
}

// Rebuilds the rows below the favorites heading from the store: old rows go, each named entry gets
// a placeholder, and the placeholders of registered node maps then become node rows.
void FeatureTreeModel::updateFavorites() {
    createTopLevelItems();
    const int existing = m_favoritesItem->populatedChildCount();
    if (existing > 0) {
        beginRemoveRows(favoritesIndex(), 0, existing - 1);
        m_favoritesItem->clearChildren();
        endRemoveRows();
    }
    FavoritesData& favorites = FavoritesData::instance();
    QList<FeatureTreeItem*> rows;
    for (int i = 0; i < favorites.count(); ++i) {
        const FavoriteEntry* e = favorites.entryAt(i);
        if (e->name.empty()) continue;
        // The key keeps role and name, so favoriteIndexOfItem() can find the store entry even
        // while no node exists. For role Camera and name Gain it is Fav*Camera*Gain.
        auto* placeholder = new FeatureTreeItem(
            e->displayName, this, false, QStringLiteral("NAFav"),
            QStringLiteral("Fav*%1*%2").arg(e->roleName, gcText(e->name)), m_favoritesItem, false);
        // A favorite without a node shows only at the Invisible level, unless all favorites are to
        // be viewed.
        placeholder->setVisibility(favorites.isViewAll() ? Beginner : Invisible);
        rows.append(placeholder);
    }
    if (rows.isEmpty()) {
        auto* dummy = new FeatureTreeItem(tr("Add favorites by right-clicking a feature below."),
                                          this, false, QStringLiteral("Dummy"),
                                          QStringLiteral("Dummy"), m_favoritesItem, true);
        dummy->setHtmlText(QStringLiteral(
            "To add a feature, right-click the feature and choose 'Add to Favorites' from the "
            "context menu. You can also use drag and drop to add features to your favorites."));
        dummy->setVisibility(Beginner);
        dummy->setGroup(true);
        dummy->setRichText(true);
        insertRowsOf(m_favoritesItem, 0, {dummy});
        signalItemChanged(dummy);
    } else {
        insertRowsOf(m_favoritesItem, 0, rows);
    }
    for (const auto& entry : m_nodeMaps)
        if (entry->nodeMap.get() && !entry->roleName.isEmpty())
            addFavoritesOfNodeMap(entry->nodeMap.get(), entry->roleName);
    refreshGroupRows();
}

// Replaces the placeholders of one role with node rows and refreshes the heading's tool tip.
// Before the heading exists it does nothing; updateFavorites() later runs it for the registered
// maps, so the order of the two does not matter.
void FeatureTreeModel::addFavoritesOfNodeMap(INodeMap* nodeMap, const QString& role) {
    if (!nodeMap || !m_favoritesItem) return;
    FavoritesData& favorites = FavoritesData::instance();
    const QModelIndex heading = favoritesIndex();
    for (int i = 0; i < favorites.count(); ++i) {
        const FavoriteEntry* e = favorites.entryAt(i);
        // Entry i is paired with row i, so the rows must stand in the same order as the store
        // entries.
        FeatureTreeItem* current = m_favoritesItem->child(i);
        if (!current || e->roleName != role) continue;
        if (qobject_cast<FeatureTreeINodeItem*>(current)) {
            current->setGroup(false);
            current->setRichText(false);
            continue;
        }
        INode* node = nullptr;
        try {
            node = nodeMap->GetNode(e->name);
        } catch (...) {
            node = nullptr;
        }
        // The current device lacks this feature, so the placeholder stays and is counted as
        // unavailable below.
        if (!node) continue;
        FeatureTreeINodeItem* row = makeNodeRow(node, false, QStringLiteral("pFeature"),
                                                current->key(), m_favoritesItem, false);
        // Views must see a removal and an insertion, because their indexes hold the old item's
        // address. One row leaves and one enters at i, so the loop's positions stay valid.
        beginRemoveRows(heading, i, i);
        delete m_favoritesItem->takeChild(i);
        endRemoveRows();
        beginInsertRows(heading, i, i);
        m_favoritesItem->insertChild(row, i);
        endInsertRows();
    }
    int unavailable = 0;
    for (int i = 0; i < m_favoritesItem->populatedChildCount(); ++i) {
        FeatureTreeItem* c = m_favoritesItem->child(i);
        if (!qobject_cast<FeatureTreeINodeItem*>(c) && !isDummy(c)) ++unavailable;
    }
    const int total = favorites.count();
    if (unavailable == 0 && total > 0) {
        m_favoritesItem->setToolTip(
            QStringLiteral("%1 Favorite%2").arg(total).arg(QLatin1String(total >= 2 ? "s" : "")));
    } else if (unavailable > 0) {
        m_favoritesItem->setToolTip(
            QStringLiteral("%1 Favorite%3 (%2 %4 unavailable for the current camera)")
                .arg(total)
                .arg(unavailable)
                .arg(QLatin1String(total >= 2 ? "s" : ""))
                .arg(QLatin1String(unavailable >= 2 ? "are" : "is")));
    }
    refreshGroupRows();
}

// Signals group rows in the top three levels, at depths 0, 1 and 2. It walks only rows that exist,
// so a refresh does not create children.
void FeatureTreeModel::refreshGroupRows() {
    std::function<void(FeatureTreeItem*, int)> visit = [&](FeatureTreeItem* parent, int depth) {
        for (int i = 0; i < parent->populatedChildCount(); ++i) {
            FeatureTreeItem* c = parent->child(i);
            if (c->data(0, FeatureTreeItem::IsGroupRole).toBool()) signalItemChanged(c);
            if (depth < 2) visit(c, depth + 1);
        }
    };
    visit(m_masterRoot, 0);
}

bool FeatureTreeModel::removeFavorite(const QModelIndex& index) {
    const int p = favoriteIndexOfIndex(index);
    return p >= 0 && FavoritesData::instance().remove(p, nullptr);
}

bool FeatureTreeModel::addFavorite(INode* node, int position) {
    if (!node || position < 0) return false;
    INodeMap* map = node->GetNodeMap();
    if (!map) return false;
    FavoriteEntry entry{node->GetName(), gcText(node->GetDisplayName()), roleName(map)};
    FavoritesData& favorites = FavoritesData::instance();
    // A position at or past the end appends: with 4 entries, position 2 inserts, while 4 and 9
    // both append.
    return position < favorites.count() ? favorites.insert(position, entry)
                                        : favorites.append(entry);
}

FavoritesData* FeatureTreeModel::favoritesData() {
    return &FavoritesData::instance();
}

bool FeatureTreeModel::moveFavorite(const QModelIndex& index, bool up) {
    const int p = favoriteIndexOfIndex(index);
    if (p < 0) return false;
    // Moving down passes p + 2, not p + 1. The target is the same kind of value as a drop row,
    // which names the gap before a row: for p = 3 the gap below the next row is 5.
    return FavoritesData::instance().move(p, up ? p - 1 : p + 2);
}

bool FeatureTreeModel::canMoveFavorite(const QModelIndex& index, bool up) const {
    const int p = favoriteIndexOfIndex(index);
    if (p < 0) return false;
    // With 4 favorites, positions 1 to 3 can move up and 0 to 2 can move down.
    return up ? p >= 1 : p < FavoritesData::instance().count() - 1;
}

bool FeatureTreeModel::canAddToFavorites(const QModelIndex& index) const {
    auto* item = qobject_cast<FeatureTreeINodeItem*>(itemFromIndex(index));
    // Placeholders, links, rows displayed elsewhere and rows without a node are refused before the
    // node's type is asked for.
    if (!item || item->isDisplayedElsewhere() || item->isLink() || !item->node()) return false;
    switch (item->node()->GetPrincipalInterfaceType()) {
        case intfIInteger:
        case intfIBoolean:
        case intfICommand:
        case intfIFloat:
        case intfIString:
        case intfIEnumeration:
            // Types that hold a value or run a command qualify, unless the feature is already in
            // the store; categories and other types do not.
            return favoriteIndexOfIndex(index) < 0;
        default:
            return false;
    }
}

void FeatureTreeModel::invalidateNodeMaps() {
    for (const auto& entry : m_nodeMaps)
        if (INodeMap* map = entry->nodeMap.get()) map->InvalidateNodes();
}

void FeatureTreeModel::clear() {
    // Views hold indexes into the rows: they are told before the rows go.
    beginResetModel();
    m_masterRoot->clearChildren();
    // These rows were children of the master root and are gone now. Null makes
    // createTopLevelItems() build them again and lets the favorites methods see that there is no
    // heading.
    m_favoritesItem = nullptr;
    m_searchItem = nullptr;
    m_nodeMaps.clear();
    endResetModel();
}

void FeatureTreeModel::onNodeUpdated(QPointer<FeatureTreeINodeItem> item) {
    // The QPointer turns null if the row was deleted before a queued signal arrived.
    if (!m_updatesEnabled || !item) return;
    // A live row may not be in the tree yet, or no longer be, and views must not get an index for
    // it.
    if (!m_masterRoot->contains(item.data())) return;
    const QModelIndex first = indexFromItem(item.data(), 0);
    const QModelIndex second = indexFromItem(item.data(), 1);
    if (!first.isValid()) return;
    emit dataChanged(first, first);
    emit dataChanged(second, second);
}

void FeatureTreeModel::onTimerPoll() {
    if (!m_updatesEnabled) return;
    for (const auto& entry : m_nodeMaps) {
        INodeMap* map = entry->nodeMap.get();
        if (!map) continue;
        // The try block sits inside the loop so that one failing node map neither stops the others
        // from being polled nor keeps the timer from being armed again.
        try {
            // Monitor mode invalidates the nodes outright on each pass; otherwise the map is told
            // how much time has passed and decides which nodes are due.
            if (m_monitorMode)
                map->InvalidateNodes();
            else
                map->Poll(kPollIntervalMs);
        } catch (...) {
            qWarning() << "Failed to run feature polling.";
            warnCaughtException("FeatureTreeModel::onTimerPoll");
        }
    }
    if (m_polling) m_pollTimer.start(kPollIntervalMs);
}

QString FeatureTreeModel::roleName(INodeMap* nodeMap) const {
    for (const auto& entry : m_nodeMaps)
        if (nodeMap && entry->nodeMap.get() == nodeMap) return entry->roleName;
    // An empty role means the map is null or not registered.
    return {};
}

// Translates a row's key into a store position. Fav*Camera*Gain and Camera*Gain both yield role
// Camera and name Gain, so an ordinary tree row and its favorite find the same entry.
int FeatureTreeModel::favoriteIndexOfItem(FeatureTreeItem* item) const {
    if (!item) return -1;
    const QStringList parts = item->key().split(QLatin1Char('*'));
    QString role, name;
    if (parts.size() > 2 && parts.at(0) == QLatin1String("Fav")) {
        role = parts.at(1);
        name = parts.at(2);
    } else if (parts.size() >= 2) {
        role = parts.at(0);
        name = parts.at(1);
    }
    return FavoritesData::instance().indexOf(
        FavoriteEntry{gcstring(name.toUtf8().constData()), QString(), role});
}

int FeatureTreeModel::favoriteIndexOfIndex(const QModelIndex& index) const {
    return index.isValid() ? favoriteIndexOfItem(itemFromIndex(index)) : -1;
}
