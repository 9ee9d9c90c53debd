#pragma once
// What the delegate needs of every value editor. Editors derive from their Qt widget first and
// from this second; the delegate finds the interface by a dynamic cast from QWidget.
#include <QVariant>

#include "GenApi/Interfaces.h"

class AbstractItemEditor {
public:
    // Shows the node's current value, range and state.
    virtual void setEditorData(GenApi::INode* node) = 0;
    // The value to be written to the node.
    [[nodiscard]] virtual QVariant editorData() = 0;
    virtual ~AbstractItemEditor() = default;
};
