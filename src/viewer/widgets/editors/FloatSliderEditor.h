#pragma once
// The value editor of a float with linear or logarithmic representation whose alias is an
// integer: the spin box edits the float, the slider the alias integer. The alias callback
// may run in any thread; it only asks Qt to refresh the slider in the editor's thread.
#include "widgets/editors/AbstractItemEditor.h"
#include "widgets/CSafePointer.h"
#include "widgets/controls/DoubleComboSlider.h"

class FloatSliderEditor : public DoubleComboSlider, public AbstractItemEditor {
    Q_OBJECT
public:
    explicit FloatSliderEditor(QWidget* parent = nullptr);
    ~FloatSliderEditor() override;
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override { return adjustRangeLimits(value()); }
    [[nodiscard]] double adjustRangeLimits(double value);

signals:
    void boxValueChanged();

protected slots:
    void onSpinBoxEditingFinished();
    void onSliderValueChanged(int val);
    void onAliasNodeUpdateImpl(GenApi::INode* pAlias);

protected:
    void updateToolTip() override;

private:
    bool attachNodes(GenApi::INode* node);
    void detach();
    void onAliasNodeUpdate(GenApi::INode* node);

    bool m_initialized = false;
    CSafePointer<GenApi::INode> m_pNode;
    CSafePointer<GenApi::IFloat> m_pFloat;
    CSafePointer<GenApi::INode> m_alias;
    CSafePointer<GenApi::IInteger> m_aliasInteger;
    GenApi::CallbackHandleType m_aliasCallback = 0;
};
