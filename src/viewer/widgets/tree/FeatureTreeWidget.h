/*
 * Joins two directions of control. Callers push node maps, level, polling and favourites settings
 * in through public methods and slots, and the panel reports what the user does through signals. A
 * level chosen by the user is applied here before it is signalled, but the polling and favourites
 * switches are only signalled, so the owner has to answer by calling the setter. The controls are
 * raw pointers because Qt's parent-child ownership deletes them.
 */
#pragma once
// The panel that shows a camera's node maps as an editable tree ("Feature", "Value") with a
// search field, a user-level selector, switches for unavailable favourites and polling, and a
// refresh button. Filter files are applied to each node map before it is added.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QVariant>

#include "GenApi/Interfaces.h"
#include "widgets/tree/FeatureTreeView.h"
#include "widgets/controls/SearchEdit.h"
#include "widgets/tree/TreeWidgetBase.h"
#include "widgets/WidgetHelpers.h"

class FeatureTreeWidget : public TreeWidgetBase {
    Q_OBJECT
public:
    FeatureTreeWidget(const QString& name, QWidget* parent, GenApi::EVisibility level,
                      bool keepDebugLevel);
    ~FeatureTreeWidget() override;

    QTreeView* treeView() override { return m_treeView; }
    [[nodiscard]] virtual FeatureTreeView* featureTreeView() { return m_treeView; }
    [[nodiscard]] QSize sizeHint() const override { return {400, 500}; }

    void setVisibility(GenApi::EVisibility level);
    [[nodiscard]] bool isPolling() const;
    [[nodiscard]] bool isViewAllFavorites() const;
    void enableNodeCallbacks(bool on);
    void refresh();

    [[nodiscard]] SearchEdit* searchField() const { return m_filterEdit; }
    [[nodiscard]] QComboBox* levelBox() const { return m_comboBox; }
    [[nodiscard]] QAction* addToFavoritesAction() const { return m_actionAdd; }
    [[nodiscard]] QAction* removeFavoriteAction() const { return m_actionRemove; }
    [[nodiscard]] QAction* moveUpAction() const { return m_actionUp; }
    [[nodiscard]] QAction* moveDownAction() const { return m_actionDown; }

signals:
    void visibilityChanged(GenApi::EVisibility level);
    // Shares its name with the protected slot below, so a connect() needs QOverload to tell them
    // apart. The node is null for a row that has none.
    void onCurrentChanged(GenApi::INode* pCurrentNode);
    // Sent only for a current row without a node that has HTML text.
    void onNewText(QString str);
    void pollingStateChanged(bool on);
    void viewAllFavoritesStateChanged(bool on);
    // The total includes the matches counted in higherLevel; both are 0 once the search is
    // cleared.
    void filterMatchesChanged(int total, int higherLevel);

public slots:
    void setPolling(bool Polling);
    void setViewAllFavorites(bool viewAllFavorites);
    void setMonitorMode(bool bMonitorMode);
    void addNodeMap(GenApi::INodeMap* pNodeMap, QString rootName, QString roleName, bool isUtf8);
    void copyToClipboard();
    void clear();
    void expandTree();

protected slots:
    void onCurrentChanged(const QModelIndex& current);
    void contextualMenu(const QPoint& point);
    void onFilterTextChanged(const QString& newText);

private slots:
    void onVisibilityChanged(int index);
    void on_resetButton_clicked();
    void on_checkBoxPolling_clicked();
    void on_checkBoxViewAllFavorites_clicked();
    void AddToFavourites_triggered();
    void FavouriteMoveUp_triggered();
    void FavouriteMoveDown_triggered();
    void FavouriteRemove_triggered();
    void TogglePolling_triggered();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildForm();
    [[nodiscard]] IFeatureTreeModelExtension* extension() const;
    void reapplyFilter();
    void notifyGroupRows();
    void saveExpandedRows();
    void restoreExpandedRows();

    // Node values of the rows that were open before the search; restoring takes out each value it
    // finds.
    QList<qulonglong> m_savedExpanded;
    // Invalid while no current row waits to be restored.
    QVariant m_savedCurrent;
    SearchEdit* m_filterEdit = nullptr;
    // Deleted explicitly in the destructor and then set to null, ahead of the other children.
    FeatureTreeView* m_treeView = nullptr;
    QLabel* m_label = nullptr;
    QComboBox* m_comboBox = nullptr;
    QCheckBox* m_checkBoxViewAllFavorites = nullptr;
    QCheckBox* m_checkBoxPolling = nullptr;
    QToolButton* m_resetButton = nullptr;
    QAction* m_actionAdd = nullptr;
    QAction* m_actionUp = nullptr;
    QAction* m_actionDown = nullptr;
    QAction* m_actionRemove = nullptr;
    QAction* m_actionTogglePolling = nullptr;
    QString m_name;
    bool m_firstSearch = true;
    // Kept so that reapplyFilter() can run the search again without reading the field.
    QString m_searchText;
};
