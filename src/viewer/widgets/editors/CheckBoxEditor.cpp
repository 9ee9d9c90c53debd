/*
 * Copies a boolean node's value and writability into the check box; other node types are ignored
 * without a warning.
 */
#include "widgets/editors/CheckBoxEditor.h"

#include "widgets/WidgetHelpers.h"

using namespace GenApi;

void CheckBoxEditor::setEditorData(INode* node) {
    auto* b = dynamic_cast<IBoolean*>(node);
    if (!b) return;
    try {
        // Both reads come before the widget is touched, so an exception from them leaves it as it
        // was.
        const bool value = b->GetValue(false, false);
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        setChecked(value);
        if (isEnabled() != writable) setEnabled(writable);
    } catch (...) {
        qWarning("!! Failed to initialize checkbox data for node %s", node->GetName().c_str());
        warnCaughtException("CheckBoxEditor::setEditorData");
    }
}
