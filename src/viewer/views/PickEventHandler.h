#pragma once
// Turns a left click without motion in the 3D view into a pick: the press arms it, any drag
// disarms it, and the release picks. Every event goes on to the camera manipulator.
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include "views/EventHandlerCallee.h"

class PickEventHandler : public osgGA::GUIEventHandler {
public:
    explicit PickEventHandler(EventHandlerCallee* callee) : m_callee(callee) {}

    using osgGA::GUIEventHandler::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool enabled() const { return m_enabled; }
    void pick(const osgGA::GUIEventAdapter& ea, osgViewer::View* view);

private:
    bool m_armed = false;
    bool m_enabled = true;
    EventHandlerCallee* m_callee;
};
