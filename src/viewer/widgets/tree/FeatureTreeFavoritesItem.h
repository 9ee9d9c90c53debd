/*
 * Declares a heading row without a node behind it, which answers the questions put to every tree
 * row with constants.
 */
#pragma once
// The favourites heading: always shown, a drop target for feature rows.
#include "widgets/tree/FeatureTreeItem.h"

class FeatureTreeFavoritesItem : public FeatureTreeItem {
    Q_OBJECT
public:
    FeatureTreeFavoritesItem(const QString& name, IFeatureTreeModelExtension* extension,
                             const QString& prefix, FeatureTreeItem* parent);

    [[nodiscard]] QVariant data(int column, int role) override;
    [[nodiscard]] EditorType editorType() const override { return None; }
    [[nodiscard]] bool ShowMe(GenApi::EVisibility) override { return true; }
    // The base flags() reads this: RW marks column 1 editable, although editorType() offers no
    // editor.
    [[nodiscard]] GenApi::EAccessMode accessMode() const override { return GenApi::RW; }
    [[nodiscard]] int visibility() const override { return GenApi::Beginner; }
    [[nodiscard]] Qt::ItemFlags flags(int column) override;
    [[nodiscard]] QVariant foreground() const override { return {}; }
};
