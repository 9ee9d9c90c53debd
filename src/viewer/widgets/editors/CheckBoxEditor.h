#pragma once
// The value editor of boolean features: checked when the node is true; commits "1" or "0".
#include <QCheckBox>

#include "widgets/editors/AbstractItemEditor.h"

class CheckBoxEditor : public QCheckBox, public AbstractItemEditor {
    Q_OBJECT
public:
    explicit CheckBoxEditor(QWidget* parent = nullptr) : QCheckBox(parent) {}
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override {
        return isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
};
