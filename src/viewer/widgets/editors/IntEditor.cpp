/*
 * Shows an integer node as text, with a tool tip that depends on its representation. An unreadable
 * node gets a placeholder, booleans and addresses appear without a validator or tip, and numbers
 * get a tip with their range. The text comes from the node's own ToString, so the saturation to
 * int affects the tip's bounds but not the value.
 */
#include "widgets/editors/IntEditor.h"

#include <QDebug>

#include "base/Trace.h"
#include "widgets/editors/EditorChecks.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

IntEditor::IntEditor(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setContentsMargins(1, 0, 1, 0);
}

void IntEditor::setEditorData(INode* node) {
    auto* integer = nodeForEditor<IInteger>(node, "%s is called with non-integer node????",
                                            "IntEditor::setEditorData");
    if (!integer) return;
    try {
        if (!GenApi::IsReadable(node->GetAccessMode())) {
            setText(QStringLiteral("<not readable>"));
            setToolTip(QString());
            return;
        }
        const int min = IntSliderEditor::saturate(integer->GetMin());
        const int max = IntSliderEditor::saturate(integer->GetMax());
        const ERepresentation r = integer->GetRepresentation();
        GetLazyTraceStructInstance_().misc->debug("IntEditor::setEditorData(%s)",
                                                  ERepresentationClass::ToString(r).c_str());
        switch (r) {
            case Boolean:
            case IPV4Address:
            case MACAddress:
                setValidator(nullptr);
                setText(QString::fromUtf8(integer->ToString(false, false).c_str()));
                setToolTip(QString());
                break;
            case Linear:
            case Logarithmic:
            case PureNumber:
            case HexNumber:
                setText(QString::fromUtf8(integer->ToString(false, false).c_str()));
                // Bounds of 0 and 255 read "Range: 0x0..0xff" for HexNumber and "Range: 0..255"
                // otherwise.
                setToolTip(r == HexNumber
                               ? QStringLiteral("Range: 0x%1..0x%2")
                                     .arg(QString::number(min, 16), QString::number(max, 16))
                               : QStringLiteral("Range: %1..%2").arg(min).arg(max));
                break;
            // Other representations leave text, tool tip and validator as they were.
            default:
                break;
        }
    } catch (...) {
        qWarning("Failed to update the integer value editor for node %s", node->GetName().c_str());
        warnCaughtException("IntEditor::setEditorData");
    }
}
