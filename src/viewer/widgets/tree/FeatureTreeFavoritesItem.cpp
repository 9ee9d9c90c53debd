/*
 * Builds the favourites heading on the plain row class, under the fixed key "FavoritesTopLevel",
 * and adjusts only its category answer and flags.
 */
#include "widgets/tree/FeatureTreeFavoritesItem.h"

FeatureTreeFavoritesItem::FeatureTreeFavoritesItem(const QString& name,
                                                   IFeatureTreeModelExtension* extension,
                                                   const QString& prefix, FeatureTreeItem* parent)
    : FeatureTreeItem(name, extension, false, prefix, QStringLiteral("FavoritesTopLevel"), parent,
                      false) {}

QVariant FeatureTreeFavoritesItem::data(int column, int role) {
    if (column == 0 && role == IsCategoryRole) return true;
    return FeatureTreeItem::data(column, role);
}

Qt::ItemFlags FeatureTreeFavoritesItem::flags(int column) {
    // Starts from the base flags, so the heading stays selectable; only column 0 accepts drops.
    Qt::ItemFlags f = FeatureTreeItem::flags(column) | Qt::ItemIsEnabled;
    if (column == 0) f |= Qt::ItemIsDropEnabled;
    return f;
}
