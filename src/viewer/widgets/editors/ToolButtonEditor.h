#pragma once
// The value editor of command features: an "Execute" button that is checked while the
// command runs. A click on an idle button commits "1", which executes the command.
#include <QToolButton>

#include "widgets/editors/AbstractItemEditor.h"
#include "widgets/CSafePointer.h"

class ToolButtonEditor : public QToolButton, public AbstractItemEditor {
    Q_OBJECT
public:
    explicit ToolButtonEditor(QWidget* parent = nullptr);
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override;

private:
    CSafePointer<GenApi::ICommand> m_command;
};
