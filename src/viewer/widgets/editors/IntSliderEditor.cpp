/*
 * Fits a 64-bit integer node into an int slider. Each refresh saturates the node's bounds, value
 * and increment, applies range and value where they differ, and recomputes the page step. Nothing
 * here writes to the node.
 */
#include "widgets/editors/IntSliderEditor.h"

#include <QDebug>
#include <cstdlib>
#include <limits>

#include "widgets/editors/EditorChecks.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

// Compared in 64 bits before the cast: 5000000000 becomes 2147483647.
int IntSliderEditor::saturate(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int IntSliderEditor::pageStepFor(int minimum, int maximum, int increment) {
    const auto wrapped =
        static_cast<int32_t>(static_cast<uint32_t>(maximum) - static_cast<uint32_t>(minimum));
    // For 0..1000 with increment 1 this gives 50; an increment of 30 raises the result to 60. For
    // -2000000000..2000000000 the difference wraps to -294967296, which gives 14748364. The 64-bit
    // type keeps both the absolute value and the doubled increment from overflowing.
    int64_t page = std::llabs(static_cast<int64_t>(wrapped)) / 20;
    const int64_t twice = 2 * static_cast<int64_t>(increment);
    if (page < twice) page = twice;
    return saturate(page);
}

void IntSliderEditor::setEditorData(INode* node) {
    auto* integer = nodeForEditor<IInteger>(node, "%s is called with non-integer node????",
                                            "IntSliderEditor::setEditorData");
    if (!integer || !readableForEditor(node, "Non-readable slider: %s??????")) return;
    try {
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        const int min = saturate(integer->GetMin());
        const int max = saturate(integer->GetMax());
        const int v = saturate(integer->GetValue(false, false));
        const int inc = saturate(integer->GetInc());
        const QByteArray name(node->GetName().c_str());
        // Inconsistent figures are only logged; the refresh goes on and passes them to the slider.
        if (max < min)
            qWarning("%s: Feature %s: min value % d > max value %d???",
                     "IntSliderEditor::setEditorData", name.constData(), min, max);
        if (v < min || v > max)
            qWarning("%s: Feature %s: value %d out of range??? min = %d, max = %d",
                     "IntSliderEditor::setEditorData", name.constData(), v, min, max);
        if (isEnabled() != writable) setEnabled(writable);
        bool rangeChanged = false;
        if (minimum() != min || maximum() != max || singleStep() != inc) {
            setRangeAndStep(min, max, inc);
            rangeChanged = true;
        }
        // After a range change the value is set again even if it looks unchanged.
        if (value() != v || rangeChanged) setValue(v);
        setPageStep(pageStepFor(min, max, inc));
    } catch (...) {
        qWarning() << "Failed to update the integer value editor";
        warnCaughtException("IntSliderEditor::setEditorData");
    }
}
