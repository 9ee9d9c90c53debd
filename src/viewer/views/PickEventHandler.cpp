/*
 * Follows the mouse events in handle() and, for a click, lets pick() take the callee's current
 * data set, look up the pixel under the cursor and report it back if one is found.
 */
#include "views/PickEventHandler.h"

#include "views/PointPicker.h"

bool PickEventHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) {
    // The view itself is the action adapter here; picking needs its camera and scene.
    auto* view = dynamic_cast<osgViewer::View*>(&aa);
    if (!view) return false;
    switch (ea.getEventType()) {
        case osgGA::GUIEventAdapter::PUSH:
            m_armed = (ea.getButtonMask() & osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON) != 0;
            break;
        case osgGA::GUIEventAdapter::DRAG:
            m_armed = false;
            break;
        case osgGA::GUIEventAdapter::RELEASE:
            if (m_enabled && m_armed) pick(ea, view);
            break;
        default:
            break;
    }
    return false;
}

void PickEventHandler::pick(const osgGA::GUIEventAdapter& ea, osgViewer::View* view) {
    if (!m_callee) return;
    const DepthDataSetPtr data = m_callee->currentDepthData();
    unsigned column = 0, row = 0;
    if (PointPicker::pickPixel(data, ea, view, column, row)) m_callee->onPointPicked(column, row);
}
