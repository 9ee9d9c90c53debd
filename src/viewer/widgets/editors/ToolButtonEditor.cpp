/*
 * Presents a command node as a checkable button whose checked state means that the command is
 * still running. Both the refresh and editorData poll IsDone to set that state.
 */
#include "widgets/editors/ToolButtonEditor.h"

#include <QDebug>

#include "widgets/WidgetHelpers.h"

using namespace GenApi;

ToolButtonEditor::ToolButtonEditor(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(false);
    setText(QStringLiteral("Execute"));
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setContentsMargins(0, 0, 0, 0);
}

void ToolButtonEditor::setEditorData(INode* node) {
    auto* c = dynamic_cast<ICommand*>(node);
    if (!c) return;
    if (m_command.get() != c) m_command = c;
    try {
        setChecked(!c->IsDone(true));
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        if (isEnabled() != writable) setEnabled(writable);
    } catch (...) {
        qWarning("!! Failed to initialize button data for node %s", node->GetName().c_str());
        warnCaughtException("ToolButtonEditor::setEditorData");
    }
}

QVariant ToolButtonEditor::editorData() {
    // Qt toggles a checkable button before it reports the click, so a click on an idle button
    // reads as checked here. The state is saved first because the poll below overwrites it; an
    // unchecked button yields an invalid QVariant, not "0".
    const bool checked = isChecked();
    if (m_command.get()) {
        try {
            setChecked(!m_command->IsDone(true));
        } catch (...) {
            qWarning() << "!! Failed to set button state";
            warnCaughtException("ToolButtonEditor::editorData");
        }
    }
    return checked ? QVariant(QStringLiteral("1")) : QVariant();
}
