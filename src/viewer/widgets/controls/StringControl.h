#pragma once
// A line edit bound to one GenICam string feature: shows its value, read-only unless the node
// is writable, and writes the edited text when editing finishes.
#include <QLineEdit>

#include "widgets/CSafePointer.h"
#include "widgets/controls/ControlHelper.h"

namespace LumenQt {

class StringControl : public QLineEdit {
    Q_OBJECT
public:
    explicit StringControl(GenApi::INode* node, QWidget* parent = nullptr);

public slots:
    void updateWidget();
    void updateNode();

private:
    ControlHelper m_helper;
    CSafePointer<GenApi::INode> m_node;
};

}  // namespace LumenQt
