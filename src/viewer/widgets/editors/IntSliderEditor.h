#pragma once
// The value editor of integer features with a linear or logarithmic representation. 64-bit
// node values are saturated to int.
#include "widgets/editors/AbstractItemEditor.h"
#include "widgets/controls/ComboSlider.h"

class IntSliderEditor : public ComboSlider, public AbstractItemEditor {
    Q_OBJECT
public:
    explicit IntSliderEditor(QWidget* parent = nullptr) : ComboSlider(parent) {}
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override { return value(); }

    // A 64-bit node value as int: saturated at the int range.
    [[nodiscard]] static int saturate(int64_t value);
    // |maximum - minimum| / 20, at least twice the increment. The difference is taken as a
    // 32-bit two's-complement value on purpose (a full-range node wraps to -1 and gets twice
    // the increment), computed in unsigned arithmetic so that nothing overflows.
    [[nodiscard]] static int pageStepFor(int minimum, int maximum, int increment);
};
