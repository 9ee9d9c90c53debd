#pragma once
// The feature tree's item delegate: picks the value editor by the row's editor type, moves
// values between node and editor, commits as soon as the user acts, paints the "Feature"
// column as rich text with the search hits marked, and gives every row the same height.
#include <QStyledItemDelegate>

class IFeatureTreeModelExtension;
class SearchHighlighter;

class FeatureTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FeatureTreeDelegate(QObject* parent, IFeatureTreeModelExtension* extension,
                        const int* userLevel, SearchHighlighter* highlighter);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;
    [[nodiscard]] QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

    static constexpr int kRowHeight = 23;

public slots:
    void emitCommitData();

private:
    IFeatureTreeModelExtension* m_extension;
    const int* m_userLevel;
    SearchHighlighter* m_highlighter;
};
