#pragma once
// The 3D widget's one OpenSceneGraph view: redraw requests of handlers and the manipulator
// end in a Qt repaint of the widget behind the callee.
#include <osgViewer/View>

#include "views/EventHandlerCallee.h"

class OsgView : public osgViewer::View {
public:
    OsgView() = default;
    OsgView(const OsgView& other, const osg::CopyOp& copyOp = osg::CopyOp::SHALLOW_COPY);
    META_Object(depthscope, OsgView)

        void setCallee(EventHandlerCallee* callee) {
        m_callee = callee;
    }
    [[nodiscard]] EventHandlerCallee* callee() const { return m_callee; }

    void requestRedraw() override;

private:
    EventHandlerCallee* m_callee = nullptr;
};
