#pragma once
// The search filter between the feature tree model and its view. Keeps a row when it, an
// ancestor or a descendant matches the search text at the user level, counts the distinct
// matching features (visible here and visible only at a higher level), and forwards the
// model's extension. The source tree is populated before a filter pass (`refilter`,
// `setSearchText`, `addNodeMap`), never from inside `filterAcceptsRow`: inserting source rows
// while the proxy is filtering would change the model under its own mapping.
#include <QSet>
#include <QSortFilterProxyModel>

#include "widgets/tree/IFeatureTreeModelExtension.h"

class FeatureTreeModel;

class FeatureTreeProxyModel : public QSortFilterProxyModel, public IFeatureTreeModelExtension {
    Q_OBJECT
public:
    explicit FeatureTreeProxyModel(QObject* parent = nullptr);

    [[nodiscard]] int visibleMatchCount() const { return m_visibleMatches.size(); }
    [[nodiscard]] int hiddenMatchCount() const { return m_hiddenMatches.size(); }

    // The match sets are emptied when one of these begins a pass (Qt visits rows in no fixed
    // order, so no row can tell that a pass begins).
    // Populates every row of the source, then sets the search text as fixed filter string.
    void setSearchText(const QString& text);
    // Populates every row of the source, then runs a new filter pass.
    void refilter();
    // Creates every row of the source model that is not made yet.
    void populateSource();

    // IFeatureTreeModelExtension
    bool isFavorite(FeatureTreeItem* item) const override;
    bool isFavoritesItem(FeatureTreeItem* item) const override;
    QModelIndex indexFromItem(FeatureTreeItem* item, int column) const override;
    QModelIndex favoritesIndex() const override;
    void setPolling(bool on) override;
    bool isPolling() const override;
    void setViewAllFavorites(bool on) override;
    bool isViewAllFavorites() const override;
    void setUpdatesEnabled(bool on) override;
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
    void setVisibility(int level) override;
    int visibility() const override;
    void setMonitorMode(bool on) override;
    void setNodeCallbacksEnabled(bool on) override;
    bool nodeCallbacksEnabled() const override;
    FeatureTreeItem* itemFromIndex(const QModelIndex& index) const override;
    void setHighlighter(SearchHighlighter* highlighter) override;
    FeatureTreeItem* searchItem() const override;
    void refreshGroupRows() override;
    void clear() override;
    void onNodeUpdated(QPointer<FeatureTreeINodeItem> item) override;
    void onTimerPoll() override;
    QString roleName(GenApi::INodeMap* nodeMap) const override;
    void addFavoritesOfNodeMap(GenApi::INodeMap* nodeMap, const QString& roleName) override;
    int favoriteIndexOfItem(FeatureTreeItem* item) const override;
    int favoriteIndexOfIndex(const QModelIndex& index) const override;

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow,
                                        const QModelIndex& sourceParent) const override;

private:
    [[nodiscard]] FeatureTreeModel* source() const;
    [[nodiscard]] bool rowMatches(int sourceRow, const QModelIndex& sourceParent) const;
    [[nodiscard]] bool descendantMatches(int sourceRow, const QModelIndex& sourceParent) const;

    bool m_filterSuspended = false;
    int m_visibility = GenApi::Guru;
    mutable QSet<QString> m_visibleMatches;
    mutable QSet<QString> m_hiddenMatches;
};
