#pragma once
// The value editor of float features: a spin box whose range, increment and precision follow
// the node at every refresh. Steps are written straight to the node; a typed value is
// clamped to the node's range and committed through the delegate.
#include "widgets/editors/AbstractItemEditor.h"
#include "widgets/CSafePointer.h"
#include "widgets/controls/DoubleSpinBox.h"

class FloatEditor : public DoubleSpinBox, public AbstractItemEditor {
    Q_OBJECT
public:
    FloatEditor(QWidget* parent, GenApi::ERepresentation representation);
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override;
    [[nodiscard]] double adjustRangeLimits(double value);

signals:
    void boxValueChanged();

protected slots:
    void onSpinBoxEditingFinished();
    void onSpinBoxStepTriggered(int steps);

protected:
    void updateToolTip() override;

private:
    bool attachNode(GenApi::INode* node);

    CSafePointer<GenApi::IFloat> m_pFloat;
    CSafePointer<GenApi::INode> m_node;
    bool m_initialized = false;
};
