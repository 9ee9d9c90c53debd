#pragma once
// Turns the node callback of one GenICam node into the Qt signal nodeUpdated. The callback
// runs in the thread that changed the node; receivers in another thread get it queued.
#include <QObject>

#include "GenApi/Interfaces.h"
#include "widgets/CSafePointer.h"

namespace LumenQt {

class ControlHelper : public QObject {
    Q_OBJECT
public:
    explicit ControlHelper(GenApi::INode* node, QObject* parent = nullptr);
    ~ControlHelper() override;

    virtual void onNodeCallback(GenApi::INode* node);

signals:
    void nodeUpdated();

private:
    CSafePointer<GenApi::INode> m_node;
    GenApi::CallbackHandleType m_handle = 0;
};

}  // namespace LumenQt
