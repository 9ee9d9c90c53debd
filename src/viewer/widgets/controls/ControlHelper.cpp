/*
 * Registers a callback on one node for the lifetime of the object and emits nodeUpdated each time
 * it fires. The safe pointer empties when the node is destroyed, which tells the destructor
 * whether deregistering is still possible.
 */
#include "widgets/controls/ControlHelper.h"

#include <QDebug>

#include "GenApi/CNodeCallback.h"
#include "base/Trace.h"
#include "widgets/WidgetHelpers.h"

namespace LumenQt {

ControlHelper::ControlHelper(GenApi::INode* node, QObject* parent) : QObject(parent) {
    // The object stays usable without a node but never emits.
    if (!node) {
        qCritical("ControlHelper:ControlHelper: Got NULL pointer as pNode argument????");
        return;
    }
    m_node = node;
    try {
        // GenApi makes this call while holding the node map's lock, so directly connected
        // receivers run under it and should be brief.
        m_handle =
            GenApi::Register(node, *this, &ControlHelper::onNodeCallback, GenApi::cbPostInsideLock);
    } catch (...) {
        m_handle = 0;
        qWarning() << "Failed to register callback";
        warnCaughtException("LumenQt::ControlHelper::ControlHelper");
    }
}

ControlHelper::~ControlHelper() {
    GenApi::INode* node = m_node.get();
    // A handle of 0 means that registration failed and there is nothing to remove.
    if (!node || !m_handle) return;
    try {
        node->DeregisterCallback(m_handle);
        GetLazyTraceStructInstance_().sequence->debug(
            "ControlHelper::~ControlHelper() DeRegisterCallback %p", static_cast<void*>(node));
    } catch (...) {
        qWarning() << "Failed to deregister the callback:";
        warnCaughtException("LumenQt::ControlHelper::~ControlHelper");
    }
}

void ControlHelper::onNodeCallback(GenApi::INode* node) {
    if (node == m_node.get()) emit nodeUpdated();
}

}  // namespace LumenQt
