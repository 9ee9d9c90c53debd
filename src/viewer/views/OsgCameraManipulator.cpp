/*
 * Adapts OpenSceneGraph's trackball to the viewer's keys and mouse. Key presses, wheel steps and
 * drags all end in the same few camera operations: rotate, pan, zoom and roll. Drags are worked
 * out from the two latest mouse events, with the modifiers restricting or replacing the plain
 * rotation. Key handling asks for its own redraw, while performMovement reports by its return
 * value whether the camera may have moved.
 */
#include "views/OsgCameraManipulator.h"

#include <osg/Notify>
#include <osg/ref_ptr>

namespace {

using GEA = osgGA::GUIEventAdapter;

constexpr unsigned kShift = GEA::MODKEY_SHIFT;  // both shift keys
constexpr unsigned kControl = GEA::MODKEY_CTRL;
constexpr unsigned kAlt = GEA::MODKEY_ALT;
// Modifiers other than Shift and Control that make a key "redraw only"; lock keys do not.
constexpr unsigned kOtherModifiers =
    GEA::MODKEY_ALT | GEA::MODKEY_META | GEA::MODKEY_SUPER | GEA::MODKEY_HYPER;

// A distance in the trackball's normalized coordinates; the pan step below is in scene units and
// so does not depend on the zoom.
constexpr float kKeyRotation = 0.05f;
constexpr float kKeyPan = 70.0f;

enum class Direction { None, Down, Up, Left, Right };

// The digits as laid out on a number pad, the letters w, a, s and d, and the arrows all mean the
// same four directions.
Direction directionOf(int key) {
    switch (key) {
        case '2':
        case 's':
        case GEA::KEY_Down:
            return Direction::Down;
        case '8':
        case 'w':
        case GEA::KEY_Up:
            return Direction::Up;
        case '4':
        case 'a':
        case GEA::KEY_Left:
            return Direction::Left;
        case '6':
        case 'd':
        case GEA::KEY_Right:
            return Direction::Right;
        default:
            return Direction::None;
    }
}

}  // namespace

// Without a fixed vertical axis the view can turn freely, which roll() relies on. With throwing
// off the camera stops when the mouse is released.
OsgCameraManipulator::OsgCameraManipulator()
    : osgGA::TrackballManipulator(UPDATE_MODEL_SIZE | PROCESS_MOUSE_WHEEL) {
    setVerticalAxisFixed(false);
    setAllowThrow(false);
}

// osg::Object and osg::Callback are virtual bases, so this most derived class has to initialize
// them itself.
OsgCameraManipulator::OsgCameraManipulator(const OsgCameraManipulator& other,
                                           const osg::CopyOp& copyOp)
    : osg::Object(other, copyOp),
      osg::Callback(other, copyOp),
      osgGA::TrackballManipulator(other, copyOp) {}

// The base call comes first because it resets the camera; the tilt and zoom then start from that
// pose. With a wheel factor of 0.1 the zoom is -0.4, which shortens the distance to 0.6 of its
// value.
void OsgCameraManipulator::home(const GEA& ea, osgGA::GUIActionAdapter& us) {
    osgGA::StandardManipulator::home(ea, us);
    rotateTrackball(0.0f, 0.0f, 0.0f, -1.25f, 1.0f);
    zoomModel(-4.0f * static_cast<float>(_wheelZoomFactor), true);
}

// Turns only the up vector, by an angle in radians around the line of sight, so eye and centre
// stay put. If they coincide there is no axis, and normalizing is skipped.
void OsgCameraManipulator::roll(double angle) {
    osg::Vec3d eye, center, up;
    getTransformation(eye, center, up);
    osg::Vec3d axis = eye - center;
    if (axis.length() > 0.0) axis.normalize();
    const osg::Vec3d turned = up * osg::Matrixd::rotate(angle, axis);
    setTransformation(eye, center, turned);
}

// Zoom, roll and home keys act whatever the modifiers; the direction keys further down depend on
// them.
bool OsgCameraManipulator::handleKeyDown(const GEA& ea, osgGA::GUIActionAdapter& us) {
    const int key = ea.getKey();
    const unsigned mod = ea.getModKeyMask();
    const float f = static_cast<float>(_wheelZoomFactor);

    switch (key) {
        case '+':
            zoomModel(-f, true);
            us.requestRedraw();
            return true;
        case '-':
            zoomModel(f, true);
            us.requestRedraw();
            return true;
        // A roll changes the camera like any other key, so it repaints at once too.
        case '9':
        case GEA::KEY_Page_Up:
            roll(kRollStep);
            us.requestRedraw();
            return true;
        case '3':
        case GEA::KEY_Page_Down:
            roll(-kRollStep);
            us.requestRedraw();
            return true;
        case 'r':
        // Drops the remembered mouse events, so the next drag is not measured from a position
        // before the reset.
        case GEA::KEY_Home:
            flushMouseEventStack();
            home(ea, us);
            us.requestRedraw();
            return true;
        default:
            break;
    }

    const Direction d = directionOf(key);
    if (d == Direction::None) return true;  // every key is consumed
    const bool horizontal = d == Direction::Left || d == Direction::Right;
    const float sign = (d == Direction::Down || d == Direction::Left) ? 1.0f : -1.0f;
    // The order decides combinations: Control+Shift+Left rolls, Control+Shift+Up pans, and
    // Control+Up only redraws.
    if (horizontal && (mod & kControl)) {
        roll(sign * kRollStep);
    } else if (mod & kShift) {
        if (horizontal)
            panModel(sign * kKeyPan, 0.0f, 0.0f);
        else
            panModel(0.0f, sign * kKeyPan, 0.0f);
    } else if ((mod & kControl) || (mod & kOtherModifiers)) {
        // redraw only
    } else if (horizontal) {
        // Mimics a drag from the trackball's centre: Left moves 0.05 to the right of it, Right the
        // same to the left.
        rotateTrackball(0.0f, 0.0f, sign * kKeyRotation, 0.0f, 1.0f);
    } else {
        rotateTrackball(0.0f, 0.0f, 0.0f, sign * kKeyRotation, 1.0f);
    }
    us.requestRedraw();
    return true;
}

// The base class zooms out on scrolling up, so up and down are exchanged. The change is made on a
// copy because the event is const; other scroll directions pass unchanged.
bool OsgCameraManipulator::handleMouseWheel(const GEA& ea, osgGA::GUIActionAdapter& us) {
    osg::ref_ptr<GEA> swapped = new GEA(ea, osg::CopyOp::SHALLOW_COPY);
    if (ea.getScrollingMotion() == GEA::SCROLL_UP)
        swapped->setScrollingMotion(GEA::SCROLL_DOWN);
    else if (ea.getScrollingMotion() == GEA::SCROLL_DOWN)
        swapped->setScrollingMotion(GEA::SCROLL_UP);
    return osgGA::TrackballManipulator::handleMouseWheel(*swapped, us);
}

// _ga_t0 is the newest event and _ga_t1 the one before. False means there was nothing to move, as
// with only one event so far.
bool OsgCameraManipulator::performMovement() {
    if (!_ga_t0.valid() || !_ga_t1.valid()) return false;
    double dt = _ga_t0->getTime() - _ga_t1->getTime();
    // Events out of order would give a negative time step, so it is logged and treated as 0.
    if (dt < 0.0) {
        OSG_WARN << "Manipulator warning: eventTimeDelta = " << dt << std::endl;
        dt = 0.0;
    }
    const float dx = _ga_t0->getXnormalized() - _ga_t1->getXnormalized();
    const float dy = _ga_t0->getYnormalized() - _ga_t1->getYnormalized();
    if (dx == 0.0f && dy == 0.0f) return false;

    const unsigned buttons = _ga_t1->getButtonMask();
    const unsigned mod = _ga_t1->getModKeyMask();
    // Shift keeps only the vertical part of the drag and Alt only the horizontal one, by passing 0
    // for the other coordinate at both ends.
    if (buttons == GEA::LEFT_MOUSE_BUTTON) {
        const float scale = static_cast<float>(getThrowScale(dt));
        if (mod & kShift) {
            rotateTrackball(0.0f, _ga_t0->getYnormalized(), 0.0f, _ga_t1->getYnormalized(), scale);
        } else if (mod & kControl) {
            // The roll grows with the distance: at scale 1, distance 1000 and dx 0.1 it is -1
            // degree, converted to radians.
            roll(scale * (_distance * -0.01) * dx * osg::PI / 180.0);
        } else if (mod & kAlt) {
            rotateTrackball(_ga_t0->getXnormalized(), 0.0f, _ga_t1->getXnormalized(), 0.0f, scale);
        } else {
            return performMovementLeftMouseButton(dt, dx, dy);
        }
        return true;
    }
    // The mask is compared as a whole, so left and right held together act as the middle button,
    // not as either one.
    if (buttons == GEA::MIDDLE_MOUSE_BUTTON ||
        buttons == (GEA::LEFT_MOUSE_BUTTON | GEA::RIGHT_MOUSE_BUTTON))
        return performMovementMiddleMouseButton(dt, dx, dy);
    if (buttons == GEA::RIGHT_MOUSE_BUTTON) return performMovementRightMouseButton(dt, dx, dy);
    return false;
}

bool OsgCameraManipulator::performMovementMiddleMouseButton(double eventTimeDelta, double,
                                                            double dy) {
    // Dragging up gives a negative zoom and brings the camera nearer: at scale 1 a dy of 0.2
    // shortens the distance to 0.8 of its value.
    zoomModel(static_cast<float>(-(getThrowScale(eventTimeDelta) * dy)), true);
    return true;
}

bool OsgCameraManipulator::performMovementRightMouseButton(double eventTimeDelta, double dx,
                                                           double dy) {
    // Panning is proportional to the distance, so the scene moves similarly on screen at any zoom.
    // At scale 1 and distance 1000, s is -400 and a dx of 0.1 pans by -40; the minus sign makes
    // the scene follow the mouse.
    const float s = static_cast<float>(getThrowScale(eventTimeDelta) * _distance * -0.4);
    panModel(static_cast<float>(dx) * s, static_cast<float>(dy) * s, 0.0f);
    return true;
}
