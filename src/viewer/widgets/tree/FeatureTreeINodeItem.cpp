/*
 * Binds a tree row to a GenApi node through two guarded pointers, one for the node and one for its
 * value interface. Construction picks the editor type, may register a change callback and ends in
 * initState(), which decides whether children are still to be fetched; childCount() fetches them
 * once. Reads go through data() and flags(), which ask the node afresh each time, and edits go
 * through setData(). Changes of the node arrive in onUpdateNode(), which first pulls a number back
 * into its limits or else signals the change. The destructor must end the callback before the
 * row's parts go.
 */
#include "widgets/tree/FeatureTreeINodeItem.h"

#include <QDebug>

#include "GenApi/CNodeCallback.h"
#include "GenApi/Pointer.h"
#include "widgets/tree/IFeatureTreeModelExtension.h"
#include "widgets/tree/SearchHighlighter.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

// The base gets an empty name, which is replaced by the node's display name; if reading that
// fails, the name stays empty and the row still exists.
FeatureTreeINodeItem::FeatureTreeINodeItem(INode* node, IFeatureTreeModelExtension* extension,
                                           bool isLink, const QString& prefix, const QString& key,
                                           FeatureTreeItem* parent, bool displayedElsewhere,
                                           bool isUtf8)
    : FeatureTreeItem(QString(), extension, isLink, prefix, key, parent, displayedElsewhere),
      m_utf8(isUtf8) {
    m_node = node;
    m_value = node;
    // A row that only points to a node displayed elsewhere needs neither an editor nor change
    // reports, so it skips both steps.
    if (node && !displayedElsewhere) {
        m_editorType = editorType(node);
        try {
            m_callback = GenApi::Register(node, *this, &FeatureTreeINodeItem::onUpdateNode,
                                          cbPostInsideLock);
        } catch (...) {
            qWarning() << "Failed to register callback";
            warnCaughtException("FeatureTreeINodeItem::FeatureTreeINodeItem");
            // Zero marks "not registered", and the destructor then skips the deregistration.
            m_callback = 0;
        }
    }
    if (node) {
        try {
            m_name = gcText(node->GetDisplayName());
        } catch (...) {
            qWarning() << "Failed to get node's display name";
            warnCaughtException("FeatureTreeINodeItem::FeatureTreeINodeItem");
        }
    }
    // Comes last, because it reads the node pointer set above.
    initState();
}

FeatureTreeINodeItem::FeatureTreeINodeItem(INode* node, const QString& name,
                                           IFeatureTreeModelExtension* extension, bool isLink,
                                           const QString& prefix, const QString& key,
                                           FeatureTreeItem* parent, bool displayedElsewhere,
                                           bool isUtf8)
    : FeatureTreeItem(name, extension, isLink, prefix, key, parent, displayedElsewhere),
      m_utf8(isUtf8) {
    m_node = node;
    m_value = node;
    if (node && !displayedElsewhere) m_editorType = editorType(node);
    initState();
}

FeatureTreeINodeItem::~FeatureTreeINodeItem() {
    // Deregistering waits for a callback running in another thread (it holds the node map's
    // lock), so none runs on this row once this returns.
    if (m_callback && m_node.get()) {
        // An exception leaving a destructor would end the program, so a failed deregistration is
        // swallowed.
        try {
            m_node->DeregisterCallback(m_callback);
        } catch (...) {
        }
    }
    m_callback = 0;
    // Children are deleted while this row is still whole. The base destructor clears again and
    // then finds an empty list.
    clearChildren();
    m_value.release(true);
    m_node.release(true);
}

// Settles two flags: m_populated tells that no children remain to be fetched, and m_valueNode is
// passed on to populate(). A null node leaves both alone, apart from the case of a row displayed
// elsewhere.
void FeatureTreeINodeItem::initState() {
    if (m_displayedElsewhere) m_populated = true;
    INode* node = m_node.get();
    if (!node) return;
    try {
        switch (node->GetPrincipalInterfaceType()) {
            case intfIInteger:
            case intfIBoolean:
            case intfICommand:
            case intfIFloat:
            case intfIString:
            case intfIRegister:
            case intfIEnumeration:
            case intfIEnumEntry:
                // This also resets the flag for a row displayed elsewhere, so childCount() tests
                // m_displayedElsewhere again before it populates.
                m_populated = false;
                m_valueNode = true;
                break;
            default:
                break;
        }
        NodeList_t children;
        node->GetChildren(children, ctReadingChildren);
        // Without reading children there is nothing to fetch, for a category as for a value node.
        if (children.empty()) m_populated = true;
    } catch (...) {
        // A node that cannot list its children is treated as having none, so the failure is not
        // repeated on later counts.
        m_populated = true;
    }
}

bool FeatureTreeINodeItem::isCategory() const {
    INode* node = m_node.get();
    return node && dynamic_cast<ICategory*>(node) != nullptr;
}

int FeatureTreeINodeItem::childCount() {
    if (!m_populated && m_node.get()) {
        // The flag is set before the call, so a count asked for during populate() does not start a
        // second one.
        m_populated = true;
        if (!m_displayedElsewhere && m_extension) m_extension->populate(this, m_valueNode);
    }
    return m_children.size();
}

// Answers without childCount(), which would create the children just to learn whether there are
// any.
bool FeatureTreeINodeItem::isExpandable() {
    INode* node = m_node.get();
    if (!node || m_displayedElsewhere) return false;
    // Below the Invisible level, only categories open. At Invisible, value nodes can open too, to
    // show the nodes they refer to.
    if (!m_extension || m_extension->visibility() != Invisible) return isCategory();
    gcstring_vector names;
    node->GetPropertyNames(names);
    for (const gcstring& n : names)
        if (n.size() > 1 && n[0] == 'p') return true;
    return false;
}

bool FeatureTreeINodeItem::ShowMe(EVisibility level) {
    try {
        // Tested first, so this level also shows links and nodes that are not implemented, which
        // the next tests hide.
        if (level == Invisible) return true;
        if (accessMode() == NI) return false;
        if (m_link) return false;
        // Levels rise from Beginner (0) over Expert (1) to Guru (2): an Expert node passes at
        // Guru, since 1 <= 2, but not at Beginner.
        return visibility() <= level;
    } catch (...) {
        qWarning() << "Exception fired when trying to determine whether item is visible";
        warnCaughtException("FeatureTreeINodeItem::ShowMe");
        return false;
    }
}

EAccessMode FeatureTreeINodeItem::accessMode() const {
    INode* node = m_node.get();
    return node ? node->GetAccessMode() : _UndefinedAccesMode;
}

int FeatureTreeINodeItem::visibility() const {
    INode* node = m_node.get();
    // A row without a node gets 99, above the real levels, so ShowMe() hides it at Beginner,
    // Expert and Guru.
    return node ? static_cast<int>(node->GetVisibility()) : 99;
}

// Tests the interfaces in a fixed order and the first match wins. None means a node without an
// editor of its own, such as a category; NoNode means a null or failing node.
FeatureTreeItem::EditorType FeatureTreeINodeItem::editorType(const INode* constNode) {
    // The casts target non-const interfaces; nothing is written to the node here.
    INode* node = const_cast<INode*>(constNode);
    if (!node) return NoNode;
    try {
        if (auto* i = dynamic_cast<IInteger*>(node)) {
            const ERepresentation r = i->GetRepresentation();
            return r == Linear || r == Logarithmic ? IntSlider : IntEdit;
        }
        if (auto* f = dynamic_cast<IFloat*>(node)) {
            const ERepresentation r = f->GetRepresentation();
            return r == Linear || r == Logarithmic ? FloatSlider : FloatEdit;
        }
        if (dynamic_cast<IEnumeration*>(node)) return Enumeration;
        if (dynamic_cast<ICommand*>(node)) return Command;
        if (dynamic_cast<IBoolean*>(node)) return Boolean;
        if (dynamic_cast<IString*>(node)) return String;
        return None;
    } catch (...) {
        QString name;
        try {
            name = gcText(node->GetName());
        } catch (...) {
        }
        qWarning("Error getting editor type for node: '%s'", qPrintable(name));
        warnCaughtException("FeatureTreeINodeItem::editorType");
        return NoNode;
    }
}

FeatureTreeItem::EditorType FeatureTreeINodeItem::editorType(const FeatureTreeINodeItem* item) {
    if (!item) return NoNode;
    if (item->isDisplayedElsewhere()) return None;
    return editorType(item->node());
}

// With forEdit, the reasons for having no value collapse into an invalid QVariant, so that no
// placeholder ends up in an editor. For display, each reason has its own text.
QVariant FeatureTreeINodeItem::valueText(bool forEdit) {
    INode* node = m_node.get();
    IValue* value = m_value.get();
    if (forEdit) {
        if (m_displayedElsewhere || !node || isCategory() || !value) return {};
        if (!m_value.IsImplemented() || !m_value.IsAvailable() || !m_value.IsReadable()) return {};
        return gcText(value->ToString(false, false));
    }
    // Comes before the general category test, which would leave the linked category's value blank.
    if (m_link && isCategory()) return QStringLiteral("<already displayed elsewhere>");
    if (!node || isCategory() || !value) return QString();
    // The order goes from the broadest reason to the narrowest: a node that is not implemented is
    // also not readable, but the first text says more.
    if (!m_value.IsImplemented()) return QStringLiteral("<not implemented>");
    if (!m_value.IsAvailable()) return QStringLiteral("<not available>");
    if (!m_value.IsReadable()) return QStringLiteral("<not readable>");
    // The two false arguments ask for no verification and allow a cached value.
    return gcText(value->ToString(false, false));
}

QVariant FeatureTreeINodeItem::toolTip() {
    try {
        INode* node = m_node.operator->();
        const QString nodeName = gcText(node->GetName());
        // Headings show the display name alone. Other nodes add the node name, as in "Exposure
        // Time (ExposureTime)".
        const bool plainHeading =
            nodeName.contains(QLatin1String("Root"), Qt::CaseInsensitive) || isCategory();
        const bool mark = m_highlighter && !isCategory();
        auto text = [&](const QString& t) {
            // Both branches turn plain text into HTML, so the results can go straight into the
            // markup below.
            return mark ? m_highlighter->highlight(t) : t.toHtmlEscaped();
        };
        QString heading =
            plainHeading
                ? QStringLiteral("<nobr><b>%1</b></nobr>").arg(text(m_name))
                : QStringLiteral("<nobr><b>%1 (%2)</b></nobr>").arg(text(m_name), text(nodeName));
        const QString tip = gcText(node->GetToolTip());
        if (!tip.isEmpty())
            heading += QStringLiteral("<br><nobr>%1</nobr>").arg(tip.toHtmlEscaped());
        return heading;
    } catch (...) {
        qWarning() << "Failed to get node's tooltip";
        warnCaughtException("FeatureTreeINodeItem::data");
        return {};
    }
}

QVariant FeatureTreeINodeItem::data(int column, int role) {
    // A row whose node map is gone has nothing true to show: its texts say so, and the warning
    // is written once, not on every repaint of the row.
    if (m_node.isGone() && (role == Qt::DisplayRole || (column == 0 && role == Qt::ToolTipRole))) {
        if (!m_goneReported) {
            m_goneReported = true;
            qWarning() << "Exception fired when trying to access a node";
            qWarning("FeatureTreeINodeItem::data: the node of the row \"%s\" no longer exists",
                     qUtf8Printable(m_name));
        }
        return QStringLiteral("<error!>");
    }
    try {
        INode* node = m_node.get();
        if (column == 0) {
            switch (role) {
                case Qt::DisplayRole: {
                    // Links show their prefix and name, without a unit.
                    if (m_link) return displayText();
                    if (node) {
                        gcstring unit;
                        if (auto* f = dynamic_cast<IFloat*>(node))
                            unit = f->GetUnit();
                        else if (auto* i = dynamic_cast<IInteger*>(node))
                            unit = i->GetUnit();
                        if (!unit.empty())
                            return QStringLiteral("%1 [%2]").arg(m_name, gcText(unit));
                    }
                    return m_name;
                }
                case Qt::ToolTipRole:
                    if (!node) return FeatureTreeItem::data(column, role);
                    return toolTip();
                case Qt::ForegroundRole:
                    return foreground();
                case NameRole:
                    return node ? QVariant(gcText(node->GetName()))
                                : FeatureTreeItem::data(column, role);
                case ToolTipTextRole:
                    return node ? QVariant(gcText(node->GetToolTip())) : QVariant();
                case DescriptionRole:
                    return node ? QVariant(gcText(node->GetDescription())) : QVariant();
                case DocuUrlRole:
                    return node ? QVariant(gcText(node->GetDocuURL())) : QVariant();
                case IsCategoryRole:
                case IsGroupRole:
                    return node ? QVariant(isCategory()) : FeatureTreeItem::data(column, role);
                case VisibilityRole:
                    return node ? QVariant(static_cast<int>(node->GetVisibility()))
                                : FeatureTreeItem::data(column, role);
                case NodeRole:
                    // The node's address serves as its identity here, so findByData() can locate
                    // the row of a given node. Rows without a node fall back to a hash of the key.
                    return node
                               ? QVariant(static_cast<qulonglong>(reinterpret_cast<quintptr>(node)))
                               : FeatureTreeItem::data(column, role);
                default:
                    return FeatureTreeItem::data(column, role);
            }
        }
        if (column == 1) {
            switch (role) {
                case Qt::DisplayRole:
                    return valueText(false);
                case Qt::EditRole:
                    return valueText(true);
                case Qt::ForegroundRole:
                    return foreground();
                default:
                    return FeatureTreeItem::data(column, role);
            }
        }
        return FeatureTreeItem::data(column, role);
    } catch (...) {
        qWarning() << "Exception fired when trying to access a node";
        warnCaughtException("FeatureTreeINodeItem::data");
        // The text goes out for whichever role was asked, so callers cannot count on the role's
        // usual type after a failure.
        return QStringLiteral("<error!>");
    }
}

// Extends the base flags by the node's current access mode, so the result can change between two
// calls.
Qt::ItemFlags FeatureTreeINodeItem::flags(int column) {
    INode* node = m_node.get();
    if (!node) return Qt::NoItemFlags;
    Qt::ItemFlags f = FeatureTreeItem::flags(column);
    const EAccessMode mode = node->GetAccessMode();
    const bool category = isCategory();
    // A row displayed elsewhere stays out of this branch even if its node is writable; the value
    // is edited in the other row.
    if (GenApi::IsWritable(mode) && !m_displayedElsewhere) {
        if (column == 0) f |= Qt::ItemIsEnabled;
        if (column == 1) f |= Qt::ItemIsEditable | Qt::ItemIsEnabled;
    } else if (category && column == 0) {
        f |= Qt::ItemIsEnabled;
    }
    // A write-only node skips this block and so stays editable, although its value cannot be read.
    if (GenApi::IsReadable(mode)) {
        if (column == 0) {
            if (category)
                f &= ~Qt::ItemIsDragEnabled;
            else
                f |= Qt::ItemIsDragEnabled;
        }
        if (m_link && category) f &= Qt::ItemIsEditable;
        if (!m_value.IsImplemented() || !m_value.IsAvailable() || !m_value.IsReadable())
            f &= ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    }
    return f;
}

QVariant FeatureTreeINodeItem::foreground() const {
    // Grey marks links and values the user cannot change. Categories keep the normal colour, as
    // they have no value to write.
    if ((m_node.get() && !isCategory() && !isWritable()) || m_link) return disabledTextBrush();
    return activeTextBrush();
}

// Access alone is not enough: a row whose editor type is None or NoNode counts as not writable
// whatever the node allows.
bool FeatureTreeINodeItem::isWritable() const {
    return m_node.get() && !m_displayedElsewhere && m_editorType != None &&
           m_editorType != NoNode && m_node.IsWritable();
}

// Ignores writes to other columns or roles and to values that are not writable. Exceptions from
// the node are not caught here, so a refused value reaches the caller as an exception.
void FeatureTreeINodeItem::setData(int column, const QVariant& value, int role) {
    if (column != 1 || role != Qt::EditRole || !m_value.get() || !m_value.IsWritable()) return;
    if (m_editorType == FloatEdit || m_editorType == FloatSlider) {
        if (value.userType() != QMetaType::Double)
            qWarning(
                "FeatureTreeItem::setData() float editor, but no double in variant()  "
                "(node name = %s )",
                qPrintable(m_name));
        if (auto* f = dynamic_cast<IFloat*>(m_value.get())) {
            // Writing the double directly avoids a detour through text, which could lose digits.
            // The true argument asks the node to verify the value.
            f->SetValue(value.toDouble(), true);
            return;
        }
        qWarning("Floateditor for node %s, but no GenApi float node??", qPrintable(m_name));
    }
    const QString text = value.toString();
    // The encoding was fixed at construction. It matters beyond ASCII: a micro sign is the single
    // byte B5 in Latin-1 but the two bytes C2 B5 in UTF-8.
    const QByteArray bytes = m_utf8 ? text.toUtf8() : text.toLatin1();
    // The string is built from a C pointer, so it ends at the first zero byte.
    m_value->FromString(gcstring(bytes.constData()), true);
}

// Corrects a writable integer or float that lies outside its limits, and signals nodeUpdated only
// if it wrote nothing.
void FeatureTreeINodeItem::onUpdateNode(INode* node) {
    if (node != m_node.get()) return;
    // m_inUpdate stops recursion: the write below changes the same node, and a callback caused by
    // it returns here.
    if (!m_extension || !m_extension->nodeCallbacksEnabled() || m_inUpdate.load()) return;
    bool wrote = false;
    try {
        if (GenApi::IsWritable(node->GetAccessMode())) {
            if (auto* i = dynamic_cast<IInteger*>(node)) {
                const int64_t v = i->GetValue();
                // With limits 0 to 100, a value of 120 gives the target 100 and is written back,
                // while 50 gives 50 and nothing is written.
                const int64_t target = v < i->GetMin()   ? i->GetMin()
                                       : v > i->GetMax() ? i->GetMax()
                                                         : v;
                if (target != v) {
                    m_inUpdate = true;
                    wrote = true;
                    i->SetValue(target, true);
                }
            } else if (auto* f = dynamic_cast<IFloat*>(node)) {
                const double v = f->GetValue();
                const double target = v < f->GetMin()   ? f->GetMin()
                                      : v > f->GetMax() ? f->GetMax()
                                                        : v;
                if (target != v) {
                    m_inUpdate = true;
                    wrote = true;
                    f->SetValue(target, true);
                }
            }
        }
    } catch (...) {
        QString name;
        try {
            name = gcText(node->GetName());
        } catch (...) {
        }
        qWarning("Failed to adjust a node: %s", qPrintable(name));
        warnCaughtException("FeatureTreeINodeItem::onUpdateNode");
    }
    // Stands after the handler, so a failed write clears the flag too; otherwise the row would
    // ignore later changes.
    m_inUpdate = false;
    if (!wrote) emit nodeUpdated(QPointer<FeatureTreeINodeItem>(this));
}
