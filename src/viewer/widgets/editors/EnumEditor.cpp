/*
 * Fills a combo box with the entries of an enumeration node and selects the current one.
 * setEditorData rebuilds the list: it filters by access and user level, hands the remaining
 * entries to addItem and then finds the current value by the symbolic name stored as item data.
 * m_popup, set by showPopup and cleared by eventFilter, marks the time the list is open, and a
 * refresh in that time is dropped.
 */
#include "widgets/editors/EnumEditor.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>

#include "widgets/editors/EditorChecks.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

// userLevel is kept as a pointer and read on refresh, so a later change of level takes effect
// then; the int must outlive the editor.
EnumEditor::EnumEditor(QWidget* parent, const int* userLevel)
    : QComboBox(parent), m_userLevel(userLevel) {
    setEditable(false);
    setStyleSheet(
        QStringLiteral("margin-left:1px; margin-right:1px; margin-top:1px; "
                       "margin-bottom:1px; padding-left: 4px;"));
}

EnumEditor::~EnumEditor() {
    if (m_popup) m_popup->removeEventFilter(this);
}

void EnumEditor::showPopup() {
    QComboBox::showPopup();
    // The base class has just opened the list, so the active popup is taken to be it; its Hide
    // event later ends the pause in refreshes.
    m_popup = QApplication::activePopupWidget();
    if (m_popup) m_popup->installEventFilter(this);
}

bool EnumEditor::eventFilter(QObject* watched, QEvent* event) {
    if (m_popup && watched == m_popup && event->type() == QEvent::Hide) {
        m_popup->removeEventFilter(this);
        m_popup = nullptr;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void EnumEditor::setEditorData(INode* node) {
    // Clearing the items now would pull the list away from under the open popup.
    if (m_popup) return;
    clear();
    auto* e = nodeForEditor<IEnumeration>(node, "%s is called with non-enumeration node????",
                                          "EnumEditor::setEditorData");
    if (!e) return;
    try {
        const int level = m_userLevel ? *m_userLevel : Beginner;
        NodeList_t entries;
        e->GetEntries(entries);
        for (INode* entry : entries) {
            const EAccessMode mode = entry->GetAccessMode();
            // Visibility grows from Beginner over Expert and Guru to Invisible, so at level Expert
            // a Guru entry is left out.
            if (mode == NI || mode == NA || entry->GetVisibility() > level) continue;
            addItem(entry);
        }
        int index = -1;
        if (GenApi::IsReadable(node->GetAccessMode())) {
            const QString current = QString::fromUtf8(e->ToString(false, false).c_str());
            index = findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0)
                qWarning().noquote().nospace()
                    << "EnumEditor::setEditorData"
                    << ": " << node->GetName().c_str()
                    << ". No entry in the combo box matches the current value " << current;
        }
        // An unreadable node or a value not in the list, such as one filtered out above, gives -1
        // and so no selection. Without this call the first item would stay selected, as adding to
        // an empty combo box selects it.
        setCurrentIndex(index);
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        if (isEnabled() != writable) setEnabled(writable);
    } catch (...) {
        qWarning("!! Failed to retrieve entries for enumeration %s", node->GetName().c_str());
        warnCaughtException("EnumEditor::setEditorData");
    }
}

void EnumEditor::addItem(INode* node) {
    auto* entry = dynamic_cast<IEnumEntry*>(node);
    if (!entry) {
        qCritical("%s: Tried to add item which is not an IEnumEntry", "EnumEditor::addItem");
        return;
    }
    try {
        const QString symbolic = QString::fromUtf8(entry->GetSymbolic().c_str());
        QString shown = QString::fromUtf8(node->GetDisplayName().c_str());
        // An entry without a display name of its own shows its symbolic name, not the
        // node name (which often carries an "EnumEntry_<feature>_" prefix).
        if (shown == QString::fromUtf8(node->GetName().c_str())) shown = symbolic;
        // The qualified name is needed because this class's addItem hides the one of QComboBox.
        // The symbolic name goes in as Qt::UserRole data, where findData looks for it.
        QComboBox::addItem(shown, symbolic);
    } catch (...) {
        qWarning("Failed to add item for node %s", node->GetName().c_str());
        warnCaughtException("EnumEditor::addItem");
    }
}
