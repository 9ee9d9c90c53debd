#pragma once
// The tree view of the feature-tree widget. Builds its model stack (model, search proxy,
// delegate), hides rows by the user level, keeps value editors open where the editor kind
// asks for it, follows the favourites data and draws rows without selection colours.
#include <QTreeView>
#include <memory>

#include "GenApi/Types.h"
#include "widgets/tree/SearchHighlighter.h"

class FeatureTreeModel;
class FeatureTreeProxyModel;
class IFeatureTreeModelExtension;

class FeatureTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit FeatureTreeView(QWidget* parent = nullptr);
    ~FeatureTreeView() override;

    [[nodiscard]] SearchHighlighter* highlighter() { return &m_highlighter; }
    [[nodiscard]] int userLevel() const { return m_userLevel; }
    [[nodiscard]] QString favoritesGroup() const;
    void setFavoritesGroup(const QString& group);
    [[nodiscard]] IFeatureTreeModelExtension* extension() const;
    [[nodiscard]] FeatureTreeProxyModel* proxy() const { return m_proxy.get(); }
    [[nodiscard]] FeatureTreeModel* sourceModel() const { return m_model.get(); }

signals:
    void onCurrentChanged(const QModelIndex& current);

public slots:
    void setVisibility(GenApi::EVisibility level);
    void onSelfExpanded(const QModelIndex& index);
    void onSelfCollapsed(const QModelIndex& index);
    void onFavoriteDataUpdated();
    void onFavoriteDataExpanded(bool bExpand);

protected:
    virtual void init();
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] QStyleOptionViewItem viewOptions() const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                 const QModelIndex& index) const override;

private:
    void updateChildVisibility(const QModelIndex& parent);
    void openEditor(const QModelIndex& valueIndex);
    void openChildEditors(const QModelIndex& parent);

    int m_userLevel = GenApi::Expert;
    SearchHighlighter m_highlighter;
    std::unique_ptr<FeatureTreeModel> m_model;
    std::unique_ptr<FeatureTreeProxyModel> m_proxy;
};
