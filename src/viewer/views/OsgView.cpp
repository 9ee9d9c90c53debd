/*
 * Serves a redraw request twice: in OpenSceneGraph's own view, then through the callee, if set.
 */
#include "views/OsgView.h"

OsgView::OsgView(const OsgView& other, const osg::CopyOp& copyOp)
    : osg::Object(other, copyOp), osgViewer::View(other, copyOp), m_callee(other.m_callee) {}

void OsgView::requestRedraw() {
    osgViewer::View::requestRedraw();
    if (m_callee) m_callee->requestRedraw();
}
