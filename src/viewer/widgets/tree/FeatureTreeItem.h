/*
 * Holds the state and tree links that plain and node rows share, while the virtual methods let
 * node rows answer from a node instead. Counting comes in two forms: childCount() may create the
 * children of a node row on first use, and populatedChildCount() reports those already made. The
 * model builds an item with its parent pointer set, then puts it into that parent's child list in
 * a separate step. Setters here store a value without notifying views, so the model has to signal
 * the change.
 */
#pragma once
// One row of the feature tree. Serves directly as heading and placeholder row; node rows
// derive from it. An item owns its children; the creator appends or inserts a new item.
#include <QBrush>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

#include "GenApi/Types.h"

class IFeatureTreeModelExtension;

// Being a QObject with Q_OBJECT lets the model tell node rows from plain ones with qobject_cast.
class FeatureTreeItem : public QObject {
    Q_OBJECT
public:
    // Entries without a value continue from the one before, so VisibilityRole is Qt::UserRole + 6
    // and IsRichTextRole is Qt::UserRole + 13. Inserting an entry in the middle of a run shifts
    // the later roles of that run.
    enum ItemRole {
        NameRole = Qt::UserRole + 1,
        ToolTipTextRole,
        DescriptionRole,
        DocuUrlRole,
        IsCategoryRole,
        VisibilityRole,
        NodeRole = Qt::UserRole + 10,
        IsLinkRole,
        IsGroupRole,
        IsRichTextRole,
        KeyRole = Qt::UserRole + 32,
    };
    enum EditorType {
        IntEdit = 0,
        IntSlider = 1,
        FloatEdit = 2,
        FloatSlider = 3,
        Enumeration = 4,
        Boolean = 5,
        String = 6,
        Command = 7,
        None = 10,
        NoNode = 11,
    };

    FeatureTreeItem(const QString& name, IFeatureTreeModelExtension* extension, bool isLink,
                    const QString& prefix, const QString& key, FeatureTreeItem* parent,
                    bool displayedElsewhere);
    ~FeatureTreeItem() override;

    virtual void clearChildren();
    // Not const, because an override may create the children in order to count them. Use
    // populatedChildCount() where creating rows would be wrong, such as inside rowCount().
    [[nodiscard]] virtual int childCount();
    [[nodiscard]] virtual QVariant data(int column, int role);
    virtual void setData(int column, const QVariant& value, int role);
    [[nodiscard]] virtual int row() const;
    // Hides QObject::parent(), which is not virtual. A call through a QObject pointer therefore
    // gets the QObject parent and not this tree link.
    [[nodiscard]] virtual FeatureTreeItem* parent() { return m_parent; }
    [[nodiscard]] virtual const FeatureTreeItem* parent() const { return m_parent; }
    [[nodiscard]] virtual IFeatureTreeModelExtension* extension() { return m_extension; }
    [[nodiscard]] virtual const IFeatureTreeModelExtension* extension() const {
        return m_extension;
    }
    [[nodiscard]] virtual EditorType editorType() const { return m_editorType; }
    [[nodiscard]] virtual bool isExpandable();
    [[nodiscard]] virtual bool ShowMe(GenApi::EVisibility level);
    // A plain row has no node behind it, so it reports "not available".
    [[nodiscard]] virtual GenApi::EAccessMode accessMode() const { return GenApi::NA; }
    [[nodiscard]] virtual int visibility() const { return m_visibility; }
    virtual void setVisibility(int level) { m_visibility = level; }
    [[nodiscard]] virtual Qt::ItemFlags flags(int column);
    [[nodiscard]] virtual QVariant foreground() const;
    // True while counting the children would still create some (node rows, first count).
    [[nodiscard]] virtual bool canPopulate() const { return false; }

    void appendChild(FeatureTreeItem* item);
    void insertChild(FeatureTreeItem* item, int position);
    // Hands the item back to the caller, who then owns it; the model deletes the result when it
    // swaps a placeholder for a node row.
    [[nodiscard]] FeatureTreeItem* takeChild(int position);
    [[nodiscard]] FeatureTreeItem* child(int position) const;
    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& prefix() const { return m_prefix; }
    void setName(const QString& name) { m_name = name; }
    [[nodiscard]] QString htmlText() const { return m_htmlText ? *m_htmlText : QString(); }
    // False both when no text was ever set and when the text set is empty.
    [[nodiscard]] bool hasHtmlText() const { return m_htmlText && !m_htmlText->isEmpty(); }
    void setHtmlText(const QString& text);
    void setToolTip(const QString& text);
    void setGroup(bool on) { m_group = on; }
    void setRichText(bool on) { m_richText = on; }
    [[nodiscard]] bool isDisplayedElsewhere() const { return m_displayedElsewhere; }
    [[nodiscard]] bool isLink() const { return m_link; }
    [[nodiscard]] bool hasPersistentEditor() const;
    // The number of children made so far (never populates).
    [[nodiscard]] int populatedChildCount() const { return m_children.size(); }
    [[nodiscard]] FeatureTreeItem* findByKey(const QString& key);
    [[nodiscard]] FeatureTreeItem* findByData(int role, const QVariant& value);
    [[nodiscard]] bool contains(const FeatureTreeItem* item) const;

    [[nodiscard]] static EditorType editorType(const FeatureTreeItem* item);

protected:
    // The text of column 0 in DisplayRole: "prefix name" for link rows, else the name.
    [[nodiscard]] QString displayText() const;
    // The disabled and active Text brushes of a default palette, taken once per process.
    [[nodiscard]] static const QBrush& disabledTextBrush();
    [[nodiscard]] static const QBrush& activeTextBrush();

    // Null until a text is set, which is why htmlText() and hasHtmlText() test the pointer first.
    std::unique_ptr<QString> m_htmlText;
    QString m_name;
    int m_visibility = 99;
    QString m_prefix;
    QString m_key;
    std::unique_ptr<QString> m_toolTip;
    // Set by the constructor, before the item stands in the parent's m_children.
    FeatureTreeItem* m_parent;
    QList<FeatureTreeItem*> m_children;
    EditorType m_editorType = None;
    bool m_populated = false;
    bool m_valueNode = false;
    bool m_link;
    bool m_group = false;
    bool m_displayedElsewhere;
    bool m_richText = false;
    // Not owned. The model passes itself here and deletes the rows in its own destructor.
    IFeatureTreeModelExtension* m_extension;
};
