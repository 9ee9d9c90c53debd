/*
 * Holds the plain tree row: a name, a key, flags and an ordered child list, with default answers
 * that derived rows override. A row knows its parent, but it enters the parent's list only through
 * appendChild() or insertChild(). The searches walk that list depth first and see only children
 * that already exist. data(), flags() and ShowMe() rest on the overridable foreground(),
 * accessMode(), editorType() and visibility(), so a derived row can change the outcome by
 * overriding those alone.
 */
#include "widgets/tree/FeatureTreeItem.h"

#include <QHash>
#include <QPalette>

// Sets the parent but does not add the row to its child list; until that is done, row() returns -1
// for a row with a parent.
FeatureTreeItem::FeatureTreeItem(const QString& name, IFeatureTreeModelExtension* extension,
                                 bool isLink, const QString& prefix, const QString& key,
                                 FeatureTreeItem* parent, bool displayedElsewhere)
    : QObject(parent),
      m_name(name),
      m_prefix(prefix),
      m_key(key),
      m_parent(parent),
      m_link(isLink),
      m_displayedElsewhere(displayedElsewhere),
      m_extension(extension) {}

FeatureTreeItem::~FeatureTreeItem() {
    FeatureTreeItem::clearChildren();
}

void FeatureTreeItem::clearChildren() {
    // The member list is emptied before the children are deleted, so code reached from a child's
    // destructor cannot find half-deleted siblings through the parent.
    const QList<FeatureTreeItem*> children = std::move(m_children);
    m_children.clear();
    qDeleteAll(children);
}

int FeatureTreeItem::childCount() {
    return m_children.size();
}

QString FeatureTreeItem::displayText() const {
    return m_link ? m_prefix + QLatin1Char(' ') + m_name : m_name;
}

QVariant FeatureTreeItem::data(int column, int role) {
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (column == 0) return role == Qt::DisplayRole ? QVariant(displayText()) : QVariant();
            if (column == 1) {
                // A row with the key "Dummy", in any case of letters, shows no value, and flags()
                // makes it inert.
                if (m_key.compare(QLatin1String("Dummy"), Qt::CaseInsensitive) == 0) return {};
                if (m_displayedElsewhere) return QStringLiteral("<already displayed elsewhere>");
            }
            return {};
        case Qt::ToolTipRole:
            return m_toolTip ? *m_toolTip : QString();
        case Qt::ForegroundRole:
            return column == 0 || column == 1 ? foreground() : QVariant();
        case NameRole:
            return m_key;
        case IsCategoryRole:
            return false;
        case VisibilityRole:
            return m_visibility;
        case NodeRole:
            // The fixed seed 0 gives the same key the same number on each call. Node rows return
            // their node's address instead.
            return static_cast<qulonglong>(qHash(m_key, 0));
        case IsLinkRole:
            return m_link;
        case IsGroupRole:
            return m_group;
        case IsRichTextRole:
            return m_richText;
        case KeyRole:
            return m_key;
        default:
            return {};
    }
}

void FeatureTreeItem::setData(int, const QVariant&, int) {}

// Searches the parent's list, so the cost grows with the number of siblings. A row without a
// parent is row 0.
int FeatureTreeItem::row() const {
    if (!m_parent) return 0;
    return m_parent->m_children.indexOf(const_cast<FeatureTreeItem*>(this));
}

bool FeatureTreeItem::isExpandable() {
    // childCount() can be overridden and may create children, so it is asked only if the row is
    // not displayed elsewhere.
    return !m_displayedElsewhere && childCount() > 0;
}

bool FeatureTreeItem::ShowMe(GenApi::EVisibility level) {
    return level >= visibility();
}

Qt::ItemFlags FeatureTreeItem::flags(int column) {
    if (m_key.compare(QLatin1String("Dummy"), Qt::CaseInsensitive) == 0) return Qt::NoItemFlags;
    // Selectable but not enabled, and Qt is told not to look for children.
    if (m_displayedElsewhere) return Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (column == 0) return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    if (column == 1) {
        const GenApi::EAccessMode mode = accessMode();
        // Editable also holds without write access if the row type keeps an editor open, as the
        // view needs the flag to show it.
        if (hasPersistentEditor() || mode == GenApi::WO || mode == GenApi::RW)
            return Qt::ItemIsEditable | Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled;
    }
    return Qt::ItemIsEnabled;
}

const QBrush& FeatureTreeItem::disabledTextBrush() {
    // Made on first use and kept, so later palette changes do not reach it.
    static const QBrush brush = QPalette().brush(QPalette::Disabled, QPalette::Text);
    return brush;
}

const QBrush& FeatureTreeItem::activeTextBrush() {
    static const QBrush brush = QPalette().brush(QPalette::Active, QPalette::Text);
    return brush;
}

QVariant FeatureTreeItem::foreground() const {
    return disabledTextBrush();
}

void FeatureTreeItem::appendChild(FeatureTreeItem* item) {
    m_children.append(item);
}

void FeatureTreeItem::insertChild(FeatureTreeItem* item, int position) {
    // The position is clamped: with 3 children, 7 appends at 3 and -1 inserts at 0.
    m_children.insert(qBound(0, position, m_children.size()), item);
}

// Only takes the row out of the list. It keeps its parent pointers, so QObject ownership still
// deletes it with this row unless the caller moves or deletes it.
FeatureTreeItem* FeatureTreeItem::takeChild(int position) {
    if (position < 0 || position >= m_children.size()) return nullptr;
    return m_children.takeAt(position);
}

FeatureTreeItem* FeatureTreeItem::child(int position) const {
    return position < 0 || position >= m_children.size() ? nullptr : m_children.at(position);
}

void FeatureTreeItem::setHtmlText(const QString& text) {
    // The string is allocated on first use, so rows without HTML text carry only a null pointer.
    if (!m_htmlText) m_htmlText = std::make_unique<QString>();
    *m_htmlText = text;
}

void FeatureTreeItem::setToolTip(const QString& text) {
    if (!m_toolTip) m_toolTip = std::make_unique<QString>();
    *m_toolTip = text;
}

bool FeatureTreeItem::hasPersistentEditor() const {
    const EditorType type = editorType();
    // FloatEdit and NoNode count as persistent here; only IntEdit, String and None do not.
    return type != IntEdit && type != String && type != None;
}

// The row itself is tested before its children, so the first match in display order wins. Children
// not yet populated are not created for the search.
FeatureTreeItem* FeatureTreeItem::findByKey(const QString& key) {
    if (m_key == key) return this;
    for (FeatureTreeItem* c : m_children)
        if (FeatureTreeItem* found = c->findByKey(key)) return found;
    return nullptr;
}

FeatureTreeItem* FeatureTreeItem::findByData(int role, const QVariant& value) {
    // Asks the overridable data(), so node rows are compared by what their node answers in column
    // 0.
    if (data(0, role) == value) return this;
    for (FeatureTreeItem* c : m_children)
        if (FeatureTreeItem* found = c->findByData(role, value)) return found;
    return nullptr;
}

bool FeatureTreeItem::contains(const FeatureTreeItem* item) const {
    if (item == this) return true;
    for (const FeatureTreeItem* c : m_children)
        if (c->contains(item)) return true;
    return false;
}

// Without a node there is no type to derive, so the answer is NoNode, or None for a row displayed
// elsewhere.
FeatureTreeItem::EditorType FeatureTreeItem::editorType(const FeatureTreeItem* item) {
    if (!item) return NoNode;
    return item->isDisplayedElsewhere() ? None : NoNode;
}
