/*
 * A view runs this delegate in a cycle: createEditor() builds a widget that fits the node,
 * setEditorData() fills it, and setModelData() hands the edited value to the model under
 * Qt::EditRole. Editors wired to emitCommitData() ask the view to store the value at once, while
 * they stay open. Editors that implement AbstractItemEditor are filled from the node itself; the
 * rest use Qt's default handling. Painting is separate and takes its text and colour from model
 * roles.
 */
#include "widgets/tree/FeatureTreeDelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>

#include "GenApi/Interfaces.h"
#include "widgets/editors/CheckBoxEditor.h"
#include "widgets/editors/EnumEditor.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/editors/FloatEditor.h"
#include "widgets/editors/FloatSliderEditor.h"
#include "widgets/tree/IFeatureTreeModelExtension.h"
#include "widgets/editors/IntEditor.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/tree/SearchHighlighter.h"
#include "widgets/editors/ToolButtonEditor.h"

using namespace GenApi;

FeatureTreeDelegate::FeatureTreeDelegate(QObject* parent, IFeatureTreeModelExtension* extension,
                                         const int* userLevel, SearchHighlighter* highlighter)
    : QStyledItemDelegate(parent),
      m_extension(extension),
      m_userLevel(userLevel),
      m_highlighter(highlighter) {}

// Returns null, which means no editor, for an invalid index, a missing extension, a row that is
// not a node row or a node that throws. The stored editor type only selects the case; the node is
// cast again, and for numbers its current representation decides the widget.
QWidget* FeatureTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    if (!index.isValid() || !m_extension) return nullptr;
    auto* item = qobject_cast<FeatureTreeINodeItem*>(m_extension->itemFromIndex(index));
    if (!item) return nullptr;
    INode* node = item->node();
    try {
        switch (item->editorType()) {
            case FeatureTreeItem::IntEdit:
            case FeatureTreeItem::IntSlider: {
                auto* integer = dynamic_cast<IInteger*>(node);
                if (!integer) return nullptr;
                const ERepresentation r = integer->GetRepresentation();
                // An integer gets a slider only on a linear or logarithmic scale. The plain
                // IntEditor is not wired to emitCommitData(), so no signal connected here commits
                // it.
                if (r != Linear && r != Logarithmic) return new IntEditor(parent);
                auto* editor = new IntSliderEditor(parent);
                connect(editor, &ComboSlider::valueChanged, this,
                        &FeatureTreeDelegate::emitCommitData);
                return editor;
            }
            case FeatureTreeItem::FloatEdit:
            case FeatureTreeItem::FloatSlider: {
                auto* f = dynamic_cast<IFloat*>(node);
                // A node that is not a float goes on to Qt's default editor, while the other cases
                // give up with null.
                if (!f) break;
                const ERepresentation r = f->GetRepresentation();
                // A float slider also needs an integer node as the float's alias. A Linear float
                // without one gets the FloatEditor, which is told the representation.
                if ((r == Linear || r == Logarithmic) &&
                    dynamic_cast<IInteger*>(node->GetAlias())) {
                    auto* editor = new FloatSliderEditor(parent);
                    connect(editor, &FloatSliderEditor::boxValueChanged, this,
                            &FeatureTreeDelegate::emitCommitData);
                    return editor;
                }
                auto* editor = new FloatEditor(parent, r);
                connect(editor, &FloatEditor::boxValueChanged, this,
                        &FeatureTreeDelegate::emitCommitData);
                return editor;
            }
            case FeatureTreeItem::Enumeration: {
                if (!dynamic_cast<IEnumeration*>(node)) return nullptr;
                auto* editor = new EnumEditor(parent, m_userLevel);
                // activated is emitted for a choice by the user and not when the program sets the
                // index, so filling the box does not cause a commit.
                connect(editor, QOverload<int>::of(&QComboBox::activated), this,
                        &FeatureTreeDelegate::emitCommitData);
                return editor;
            }
            case FeatureTreeItem::Boolean: {
                if (!dynamic_cast<IBoolean*>(node)) return nullptr;
                auto* editor = new CheckBoxEditor(parent);
                connect(editor, &QCheckBox::clicked, this, &FeatureTreeDelegate::emitCommitData);
                return editor;
            }
            case FeatureTreeItem::Command: {
                if (!dynamic_cast<ICommand*>(node)) return nullptr;
                auto* editor = new ToolButtonEditor(parent);
                connect(editor, &QToolButton::clicked, this, &FeatureTreeDelegate::emitCommitData);
                return editor;
            }
            default:
                break;
        }
    } catch (...) {
        // Node access can throw, and an exception must not travel through Qt's view code.
        return nullptr;
    }
    // String rows arrive here; Qt chooses the widget by the type of the value under Qt::EditRole.
    return QStyledItemDelegate::createEditor(parent, option, index);
}

// Deletion waits for the event loop, because a signal of this editor may still be on the call
// stack.
void FeatureTreeDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const {
    editor->deleteLater();
}

// Works only as a slot called by an editor's signal: sender() names the editor to commit and is
// null in a direct call.
void FeatureTreeDelegate::emitCommitData() {
    emit commitData(qobject_cast<QWidget*>(sender()));
}

void FeatureTreeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (index.column() == 1 && m_extension) {
        FeatureTreeItem* item = m_extension->itemFromIndex(index);
        if (!item) return;
        auto* own = dynamic_cast<AbstractItemEditor*>(editor);
        auto* nodeItem = qobject_cast<FeatureTreeINodeItem*>(item);
        if (own && nodeItem) {
            own->setEditorData(nodeItem->node());
            return;
        }
        if (editor->hasFocus()) return;  // the user's typing is not overwritten
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void FeatureTreeDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                       const QModelIndex& index) const {
    auto* own = dynamic_cast<AbstractItemEditor*>(editor);
    if (index.column() == 1 && own) {
        // The value keeps the editor's own type. Float rows count on this, as
        // FeatureTreeINodeItem::setData() expects a double.
        model->setData(index, own->editorData(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void FeatureTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    if (index.column() != 0 || !m_highlighter ||
        index.data(FeatureTreeItem::IsCategoryRole).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const bool rich = index.data(FeatureTreeItem::IsRichTextRole).toBool();
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool link = index.data(FeatureTreeItem::IsLinkRole).toBool();
    const QVariant fg = index.data(Qt::ForegroundRole);
    const QBrush brush = fg.canConvert<QBrush>() ? fg.value<QBrush>() : QBrush();
    const QFontMetrics metrics(painter->font());
    QString body;
    if (rich) {
        body = text;
    } else if (link) {
        body = metrics.elidedText(text, Qt::ElideRight, textRect.width()).toHtmlEscaped();
    } else {
        // The width is cut by two pixels per search character as room for the marking: 200 pixels
        // and a 5-character search leave 190. Eliding comes before highlighting, so that no markup
        // is cut.
        const int width = textRect.width() - 2 * m_highlighter->searchText.size();
        body = m_highlighter->highlight(metrics.elidedText(text, Qt::ElideRight, width));
    }
    const QString html =
        QStringLiteral("<span style='color:%1'>%2</span>").arg(brush.color().name(), body);
    // The panel with the selection background goes first, otherwise it would cover the text.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter,
                         qobject_cast<QWidget*>(parent()));
    QTextDocument document;
    document.setHtml(html);
    painter->save();
    painter->translate(textRect.topLeft());
    // The clip is given in the moved coordinates: a text area at (20, 46) of 180 by 23 becomes (0,
    // 0) with the same size.
    painter->setClipRect(textRect.translated(-textRect.topLeft()));
    document.documentLayout()->draw(painter, QAbstractTextDocumentLayout::PaintContext());
    painter->restore();
}

QSize FeatureTreeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kRowHeight);
    return size;
}
