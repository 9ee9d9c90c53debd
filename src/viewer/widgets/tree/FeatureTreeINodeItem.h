#pragma once
// The tree row of one GenICam node. Answers texts, value, colour and flags from the node,
// writes edited values, creates its children through the model on first count, and follows
// the node through a callback that may run in any thread: the callback touches nothing of the
// tree and reports the change with a guarded pointer to this row, which the model resolves in
// its own thread (a row deleted meanwhile is then simply gone).
#include <QPointer>
#include <atomic>

#include "GenApi/Interfaces.h"
#include "widgets/CSafePointer.h"
#include "widgets/tree/FeatureTreeItem.h"

class SearchHighlighter;

class FeatureTreeINodeItem : public FeatureTreeItem {
    Q_OBJECT
public:
    // A node row: named by the node's display name.
    FeatureTreeINodeItem(GenApi::INode* node, IFeatureTreeModelExtension* extension, bool isLink,
                         const QString& prefix, const QString& key, FeatureTreeItem* parent,
                         bool displayedElsewhere, bool isUtf8);
    // A node-map root row: named as given, without a node callback.
    FeatureTreeINodeItem(GenApi::INode* node, const QString& name,
                         IFeatureTreeModelExtension* extension, bool isLink, const QString& prefix,
                         const QString& key, FeatureTreeItem* parent, bool displayedElsewhere,
                         bool isUtf8);
    ~FeatureTreeINodeItem() override;

    [[nodiscard]] int childCount() override;
    [[nodiscard]] QVariant data(int column, int role) override;
    void setData(int column, const QVariant& value, int role) override;
    [[nodiscard]] bool isExpandable() override;
    [[nodiscard]] bool ShowMe(GenApi::EVisibility level) override;
    [[nodiscard]] GenApi::EAccessMode accessMode() const override;
    [[nodiscard]] int visibility() const override;
    [[nodiscard]] Qt::ItemFlags flags(int column) override;
    [[nodiscard]] QVariant foreground() const override;
    [[nodiscard]] bool canPopulate() const override { return !m_populated && m_node.get(); }

    [[nodiscard]] static EditorType editorType(const GenApi::INode* node);
    [[nodiscard]] static EditorType editorType(const FeatureTreeINodeItem* item);
    using FeatureTreeItem::editorType;

    [[nodiscard]] GenApi::INode* node() const { return m_node.get(); }
    [[nodiscard]] bool isWritable() const;
    void setHighlighter(SearchHighlighter* highlighter) { m_highlighter = highlighter; }

    // The node callback (inside the node map's lock, in the thread that changed the node).
    void onUpdateNode(GenApi::INode* node);

signals:
    void nodeUpdated(QPointer<FeatureTreeINodeItem> item);

private:
    void initState();
    [[nodiscard]] bool isCategory() const;
    [[nodiscard]] QVariant valueText(bool forEdit);
    [[nodiscard]] QVariant toolTip();

    CSafePointer<GenApi::INode> m_node;
    CSafePointer<GenApi::IValue> m_value;
    GenApi::CallbackHandleType m_callback = 0;
    bool m_utf8;
    std::atomic<bool> m_inUpdate{false};
    SearchHighlighter* m_highlighter = nullptr;
    bool m_goneReported = false;
};

Q_DECLARE_METATYPE(QPointer<FeatureTreeINodeItem>)
