#pragma once
// The camera navigation of the 3D view: a trackball with the viewer's own keys, an inverted
// wheel, rotation restricted by modifiers and roll on the left button, zoom on the middle
// button and pan on the right one, and a home position tilted and zoomed after the
// library's own.
#include <osgGA/TrackballManipulator>

class OsgCameraManipulator : public osgGA::TrackballManipulator {
public:
    // 5 degrees: the step of a keyboard roll.
    static constexpr double kRollStep = 0.0872664675;

    OsgCameraManipulator();
    OsgCameraManipulator(const OsgCameraManipulator& other,
                         const osg::CopyOp& copyOp = osg::CopyOp::SHALLOW_COPY);
    META_Object(depthscope, OsgCameraManipulator)

        using osgGA::TrackballManipulator::home;
    void home(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;

    // Turns the up vector about the line of sight by `angle` radians.
    void roll(double angle);

protected:
    bool handleKeyDown(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
    bool handleMouseWheel(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
    bool performMovement() override;
    bool performMovementMiddleMouseButton(double eventTimeDelta, double dx, double dy) override;
    bool performMovementRightMouseButton(double eventTimeDelta, double dx, double dy) override;
};
