#pragma once
// The item model of the feature tree: a search-result line, the favourites heading and one
// root row per node map under an invisible master root, two columns ("Feature", "Value").
// Node rows are made when a row's children are first counted. Also polls the node maps,
// turns node callbacks into row repaints and takes drops of feature rows into the favourites.
#include <QAbstractItemModel>
#include <QList>
#include <QTimer>
#include <atomic>
#include <memory>

#include "widgets/CSafePointer.h"
#include "widgets/tree/IFeatureTreeModelExtension.h"

class FeatureTreeFavoritesItem;

class FeatureTreeModel : public QAbstractItemModel, public IFeatureTreeModelExtension {
    Q_OBJECT
public:
    explicit FeatureTreeModel(QObject* parent = nullptr);
    ~FeatureTreeModel() override;

    // QAbstractItemModel
    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& index) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent) const override;
    // Rows below a node row are made on the first fetch (a view expanding it, or the search
    // proxy before a filter pass), never while an observer merely counts rows: a proxy that
    // counts while it builds its own mapping must not see rows inserted underneath it.
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // IFeatureTreeModelExtension
    bool isFavorite(FeatureTreeItem* item) const override;
    bool isFavoritesItem(FeatureTreeItem* item) const override;
    QModelIndex indexFromItem(FeatureTreeItem* item, int column) const override;
    QModelIndex favoritesIndex() const override;
    void setPolling(bool on) override;
    bool isPolling() const override { return m_polling; }
    void setViewAllFavorites(bool on) override;
    bool isViewAllFavorites() const override;
    void setUpdatesEnabled(bool on) override { m_updatesEnabled = on; }
    QModelIndex findIndex(FeatureTreeItem* item, FeatureTreeItem* start, int column) const override;
    QModelIndex findIndexByKey(const QString& key, FeatureTreeItem* start,
                               int column) const override;
    QModelIndex findIndexByData(int role, const QVariant& value, FeatureTreeItem* start,
                                int column) const override;
    void addNodeMap(GenApi::INodeMap* nodeMap, const QString& rootName, const QString& roleName,
                    bool isUtf8) override;
    void updateFavorites() override;
    void createTopLevelItems() override;
    bool removeFavorite(const QModelIndex& index) override;
    bool addFavorite(GenApi::INode* node, int position) override;
    FavoritesData* favoritesData() override;
    bool moveFavorite(const QModelIndex& index, bool up) override;
    bool canMoveFavorite(const QModelIndex& index, bool up) const override;
    bool canAddToFavorites(const QModelIndex& index) const override;
    void invalidateNodeMaps() override;
    void populate(FeatureTreeINodeItem* item, bool valueNode) override;
    void setVisibility(int level) override { m_visibility = level; }
    int visibility() const override { return m_visibility; }
    void setMonitorMode(bool on) override { m_monitorMode = on; }
    void setNodeCallbacksEnabled(bool on) override { m_nodeCallbacksEnabled = on; }
    bool nodeCallbacksEnabled() const override { return m_nodeCallbacksEnabled; }
    FeatureTreeItem* itemFromIndex(const QModelIndex& index) const override;
    void setHighlighter(SearchHighlighter* highlighter) override { m_highlighter = highlighter; }
    FeatureTreeItem* searchItem() const override { return m_searchItem; }
    void refreshGroupRows() override;
    QString roleName(GenApi::INodeMap* nodeMap) const override;
    void addFavoritesOfNodeMap(GenApi::INodeMap* nodeMap, const QString& roleName) override;
    int favoriteIndexOfItem(FeatureTreeItem* item) const override;
    int favoriteIndexOfIndex(const QModelIndex& index) const override;

    // The poll interval in milliseconds, also the elapsed time handed to the node maps.
    static constexpr int kPollIntervalMs = 300;

public slots:
    void clear() override;
    void onNodeUpdated(QPointer<FeatureTreeINodeItem> item) override;
    void onTimerPoll() override;

private:
    struct NodeMapEntry {
        QString roleName;
        CSafePointer<GenApi::INodeMap, GenApi::INodeMap> nodeMap;
    };

    FeatureTreeINodeItem* makeNodeRow(GenApi::INode* node, bool isLink, const QString& prefix,
                                      const QString& key, FeatureTreeItem* parent,
                                      bool displayedElsewhere);
    void insertRowsOf(FeatureTreeItem* parent, int position, const QList<FeatureTreeItem*>& rows);
    void signalItemChanged(FeatureTreeItem* item);
    FeatureTreeItem* rootOrStart(FeatureTreeItem* start) const;

    FeatureTreeItem* m_masterRoot;
    FeatureTreeFavoritesItem* m_favoritesItem = nullptr;
    FeatureTreeItem* m_searchItem = nullptr;
    std::vector<std::unique_ptr<NodeMapEntry>> m_nodeMaps;
    mutable bool m_dataErrorReported = false;
    int m_visibility = GenApi::Expert;
    QTimer m_pollTimer;
    bool m_polling = false;
    bool m_updatesEnabled = true;
    bool m_monitorMode = false;
    std::atomic<bool> m_nodeCallbacksEnabled{true};
    bool m_utf8 = false;
    SearchHighlighter* m_highlighter = nullptr;
};
