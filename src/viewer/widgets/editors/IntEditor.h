#pragma once
// The value editor of integer features without a slider: the value as text (decimal,
// hexadecimal or address forms), committed as text through the node's string conversion.
#include <QLineEdit>

#include "widgets/editors/AbstractItemEditor.h"

class IntEditor : public QLineEdit, public AbstractItemEditor {
    Q_OBJECT
public:
    explicit IntEditor(QWidget* parent = nullptr);
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override { return text(); }
};
