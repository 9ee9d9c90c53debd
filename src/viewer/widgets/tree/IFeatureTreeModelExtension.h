#pragma once
// The feature tree's model interface beyond the Qt item model. The model implements it, the
// search proxy forwards it, and the items, view, delegate and widget reach it by a dynamic cast
// of a QAbstractItemModel pointer (a failed cast is a model without the extension).
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "GenApi/Interfaces.h"

class FeatureTreeItem;
class FeatureTreeINodeItem;
class FavoritesData;
class SearchHighlighter;

class IFeatureTreeModelExtension {
public:
    virtual ~IFeatureTreeModelExtension() = default;

    virtual bool isFavorite(FeatureTreeItem* item) const = 0;
    virtual bool isFavoritesItem(FeatureTreeItem* item) const = 0;
    virtual QModelIndex indexFromItem(FeatureTreeItem* item, int column) const = 0;
    virtual QModelIndex favoritesIndex() const = 0;
    virtual void setPolling(bool on) = 0;
    virtual bool isPolling() const = 0;
    virtual void setViewAllFavorites(bool on) = 0;
    virtual bool isViewAllFavorites() const = 0;
    virtual void setUpdatesEnabled(bool on) = 0;
    virtual QModelIndex findIndex(FeatureTreeItem* item, FeatureTreeItem* start,
                                  int column) const = 0;
    virtual QModelIndex findIndexByKey(const QString& key, FeatureTreeItem* start,
                                       int column) const = 0;
    virtual QModelIndex findIndexByData(int role, const QVariant& value, FeatureTreeItem* start,
                                        int column) const = 0;
    virtual void addNodeMap(GenApi::INodeMap* nodeMap, const QString& rootName,
                            const QString& roleName, bool isUtf8) = 0;
    virtual void updateFavorites() = 0;
    virtual void createTopLevelItems() = 0;
    virtual bool removeFavorite(const QModelIndex& index) = 0;
    virtual bool addFavorite(GenApi::INode* node, int position) = 0;
    virtual FavoritesData* favoritesData() = 0;
    virtual bool moveFavorite(const QModelIndex& index, bool up) = 0;
    virtual bool canMoveFavorite(const QModelIndex& index, bool up) const = 0;
    virtual bool canAddToFavorites(const QModelIndex& index) const = 0;
    virtual void invalidateNodeMaps() = 0;
    virtual void populate(FeatureTreeINodeItem* item, bool valueNode) = 0;
    virtual void setVisibility(int level) = 0;
    virtual int visibility() const = 0;
    virtual void setMonitorMode(bool on) = 0;
    virtual void setNodeCallbacksEnabled(bool on) = 0;
    // Asked by node callbacks in whatever thread changes a node: implementations answer
    // without touching anything that the GUI thread changes.
    virtual bool nodeCallbacksEnabled() const = 0;
    virtual FeatureTreeItem* itemFromIndex(const QModelIndex& index) const = 0;
    virtual void setHighlighter(SearchHighlighter* highlighter) = 0;
    virtual FeatureTreeItem* searchItem() const = 0;
    virtual void refreshGroupRows() = 0;
    virtual void clear() = 0;
    // A node row reports a change of its node. The row is named by a guarded pointer that is
    // empty once the row is gone; its position is looked up in the model's own thread.
    virtual void onNodeUpdated(QPointer<FeatureTreeINodeItem> item) = 0;
    virtual void onTimerPoll() = 0;
    virtual QString roleName(GenApi::INodeMap* nodeMap) const = 0;
    virtual void addFavoritesOfNodeMap(GenApi::INodeMap* nodeMap, const QString& roleName) = 0;
    virtual int favoriteIndexOfItem(FeatureTreeItem* item) const = 0;
    virtual int favoriteIndexOfIndex(const QModelIndex& index) const = 0;
};
