// The 3D view's navigation: synthetic OpenSceneGraph events against the camera matrix that the
// library's own trackball primitives give for the same motion.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Notify>
#include <osgGA/GUIActionAdapter>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "views/OsgCameraManipulator.h"

namespace {

using GEA = osgGA::GUIEventAdapter;

// Exposes the library's primitives, which give the expected pose of each case.
class Reference : public osgGA::TrackballManipulator {
public:
    Reference() : osgGA::TrackballManipulator(UPDATE_MODEL_SIZE | PROCESS_MOUSE_WHEEL) {
        // With a fixed vertical axis setTransformation() levels the camera again, which would undo
        // the roll that rollByHand() sets through the up vector.
        setVerticalAxisFixed(false);
        setAllowThrow(false);
    }
    using osgGA::TrackballManipulator::panModel;
    using osgGA::TrackballManipulator::rotateTrackball;
    using osgGA::TrackballManipulator::zoomModel;
    double zoomFactor() const { return _wheelZoomFactor; }
    double distance() const { return _distance; }
    // Calls the base class's home directly, so the pose is the one the library derives from the
    // node's bound, with no tilt or zoom on top. The node must have been set before, as prepare()
    // does.
    void libraryHome(const GEA& ea, osgGA::GUIActionAdapter& us) {
        osgGA::StandardManipulator::home(ea, us);
    }
    // Rolls by turning the up vector about the line of sight (right-handed).
    void rollByHand(double a) {
        // The axis points from the centre to the eye, towards the viewer, so a positive angle
        // turns the up vector counterclockwise as the viewer sees it. With axis (0, 0, 1), up (0,
        // 1, 0) and 90 degrees, axis ^ up is (-1, 0, 0): up then points left. Eye and centre stay,
        // and so does the distance.
        osg::Vec3d eye, center, up;
        getTransformation(eye, center, up);
        osg::Vec3d axis = eye - center;
        axis.normalize();
        // Rodrigues' formula, independent of the matrix helpers the manipulator uses.
        const osg::Vec3d turned =
            up * std::cos(a) + (axis ^ up) * std::sin(a) + axis * (axis * up) * (1.0 - std::cos(a));
        setTransformation(eye, center, turned);
    }
};

// Counts the redraw requests and swallows the others. It is no view, so the library's home gets no
// camera from it and works from the node alone.
class Actions : public osgGA::GUIActionAdapter {
public:
    void requestRedraw() override { ++redraws; }
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
    int redraws = 0;
};

// Two opposite corners are enough to fix the bound: its centre is (0, 0, 1000) and its radius is
// half the diagonal, sqrt(250000 + 160000 + 40000), about 671. Model size and home position come
// from it.
osg::ref_ptr<osg::Node> scene() {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({-500.0f, -400.0f, 800.0f});
    v->push_back({500.0f, 400.0f, 1200.0f});
    g->setVertexArray(v);
    g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 2));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g);
    return geode;
}

// Looks at the centre of scene() from about 2000 units away, a little off the z axis, so that a
// swapped axis or sign shows in the matrix. Up is not perpendicular to the line of sight;
// setTransformation() squares it, in the same way for both manipulators.
const osg::Vec3d kEye(30.0, -20.0, -1000.0), kCenter(0.0, 0.0, 1000.0), kUp(0.0, -1.0, -0.01);

// Gives both manipulators the same node and the same starting pose, so that a difference in the
// end can come from the motion alone.
template <class M>
void prepare(M& m, const osg::ref_ptr<osg::Node>& node) {
    m.setNode(node.get());
    m.setTransformation(kEye, kCenter, kUp);
}

osg::ref_ptr<GEA> key(int k, unsigned mod = 0) {
    osg::ref_ptr<GEA> e = new GEA;
    e->setEventType(GEA::KEYDOWN);
    e->setKey(k);
    e->setModKeyMask(mod);
    return e;
}

// The event lives on the heap because the library's manipulators keep the last two mouse events in
// ref_ptrs, beyond the call that handed them over.
osg::ref_ptr<GEA> mouse(GEA::EventType type, float x, float y, unsigned buttons, unsigned mod,
                        double time) {
    osg::ref_ptr<GEA> e = new GEA;
    e->setEventType(type);
    // With a range of -1 to 1 the normalised coordinates equal the raw ones: 2 * (0.25 + 1) / 2 -
    // 1 = 0.25. The cases can therefore pass the same numbers to the primitives.
    e->setInputRange(-1.0f, -1.0f, 1.0f, 1.0f);
    // The library's default counts y downwards, which would flip the sign of each vertical motion.
    e->setMouseYOrientation(GEA::Y_INCREASING_UPWARDS);
    e->setX(x);
    e->setY(y);
    e->setButtonMask(buttons);
    // The button field names what caused the event, and a drag is caused by no button. For left
    // and right together it holds both bits.
    if (type == GEA::PUSH) e->setButton(buttons);
    e->setModKeyMask(mod);
    e->setTime(time);
    return e;
}

// The tolerance grows with the entry, because rotation entries are at most 1 while translations
// reach the thousands: an expected 0 allows 1e-6, an expected 1000 about 1e-3.
void expectSameMatrix(const osg::Matrixd& actual, const osg::Matrixd& expected,
                      const std::string& what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), 1e-6 * (1.0 + std::fabs(expected(r, c))))
                << what << " at (" << r << ", " << c << ")";
}

struct KeyCase {
    const char* name;
    int key;
    unsigned mod;
    std::function<void(Reference&)> expected;  // empty: the camera does not move
};

}  // namespace

// Each case sends one key to a fresh manipulator, applies the matching primitive to a fresh
// reference and compares the two matrices, so no case depends on the one before.
TEST(Navigation, KeysMoveTheCameraAsTheTableSays) {
    const osg::ref_ptr<osg::Node> node = scene();
    // A virtual drag in normalised window units. rotateTrackball() takes the newer point first, so
    // (0, 0, 0, step) is a drag from (0, 0.05) down to (0, 0), which is why it stands for Down.
    const float step = 0.05f;
    // Taken from the manipulator, so the roll cases check direction and count of steps but follow
    // a changed step size.
    const double roll = OsgCameraManipulator::kRollStep;
    const unsigned shift = GEA::MODKEY_LEFT_SHIFT, ctrl = GEA::MODKEY_LEFT_CTRL,
                   alt = GEA::MODKEY_LEFT_ALT;
    // With Control and Shift both held, Down pans but Left rolls: Shift comes first on the
    // vertical arrow, Control on the horizontal one. zoomModel() multiplies the distance by 1 +
    // its argument, so a negative one moves closer. panModel() shifts the centre along the
    // camera's own axes, here by 70 scene units.
    const std::vector<KeyCase> cases = {
        {"plus zooms in", '+', 0, [](Reference& r) { r.zoomModel(-r.zoomFactor(), true); }},
        {"minus zooms out", '-', shift, [](Reference& r) { r.zoomModel(r.zoomFactor(), true); }},
        {"Down tilts", GEA::KEY_Down, 0,
         [&](Reference& r) { r.rotateTrackball(0, 0, 0, step, 1); }},
        {"s tilts like Down", 's', 0, [&](Reference& r) { r.rotateTrackball(0, 0, 0, step, 1); }},
        {"2 tilts like Down", '2', 0, [&](Reference& r) { r.rotateTrackball(0, 0, 0, step, 1); }},
        {"Up tilts back", 'w', 0, [&](Reference& r) { r.rotateTrackball(0, 0, 0, -step, 1); }},
        {"Left turns", GEA::KEY_Left, 0,
         [&](Reference& r) { r.rotateTrackball(0, 0, step, 0, 1); }},
        {"Right turns back", 'd', 0, [&](Reference& r) { r.rotateTrackball(0, 0, -step, 0, 1); }},
        {"Shift+Down pans", GEA::KEY_Down, shift, [](Reference& r) { r.panModel(0, 70, 0); }},
        {"Shift+Up pans", GEA::KEY_Up, shift, [](Reference& r) { r.panModel(0, -70, 0); }},
        {"Shift+Left pans", 'a', shift, [](Reference& r) { r.panModel(70, 0, 0); }},
        {"Shift+Right pans", GEA::KEY_Right, shift, [](Reference& r) { r.panModel(-70, 0, 0); }},
        {"Shift wins over Control on Down", GEA::KEY_Down, shift | ctrl,
         [](Reference& r) { r.panModel(0, 70, 0); }},
        {"Control+Up only redraws", GEA::KEY_Up, ctrl, {}},
        {"Alt+Down only redraws", GEA::KEY_Down, alt, {}},
        {"Control+Left rolls", GEA::KEY_Left, ctrl, [&](Reference& r) { r.rollByHand(roll); }},
        {"Control+Shift+Left rolls", GEA::KEY_Left, ctrl | shift,
         [&](Reference& r) { r.rollByHand(roll); }},
        {"Control+Right rolls back", '6', ctrl, [&](Reference& r) { r.rollByHand(-roll); }},
        {"PageUp rolls", GEA::KEY_Page_Up, 0, [&](Reference& r) { r.rollByHand(roll); }},
        {"9 rolls", '9', 0, [&](Reference& r) { r.rollByHand(roll); }},
        {"PageDown rolls back", GEA::KEY_Page_Down, 0, [&](Reference& r) { r.rollByHand(-roll); }},
        {"an unbound key does nothing", 'x', 0, {}},
    };
    for (const KeyCase& c : cases) {
        osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
        // Lives on the stack, which works as long as no ref_ptr takes hold of it; dropping the
        // last one would delete it.
        Reference expected;
        prepare(*m, node);
        prepare(expected, node);
        // An empty std::function throws when called. Left out, the reference keeps its starting
        // pose, which is then the expected one.
        if (c.expected) c.expected(expected);
        Actions actions;
        EXPECT_TRUE(m->handle(*key(c.key, c.mod), actions)) << c.name << ": every key is consumed";
        // Bound keys that leave the camera alone, such as Control+Up, still ask for exactly one
        // redraw; the unbound one asks for none.
        const bool redraws = c.key != 'x';
        EXPECT_EQ(actions.redraws, redraws ? 1 : 0) << c.name;
        expectSameMatrix(m->getMatrix(), expected.getMatrix(), c.name);
    }
}

TEST(Navigation, HomeIsTheLibrarysTiltedAndZoomed) {
    const osg::ref_ptr<osg::Node> node = scene();
    for (int k : {int('r'), int(GEA::KEY_Home)}) {
        osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
        Reference expected;
        prepare(*m, node);
        prepare(expected, node);
        // The reference gets its own adapter, since the library's home requests a redraw too and
        // would otherwise satisfy the count below by itself.
        Actions actions, ignored;
        expected.libraryHome(*key(k), ignored);
        expected.rotateTrackball(0, 0, 0, -1.25f, 1);
        // With the library's default wheel factor of 0.1 this is 1 - 0.4, so the camera ends at
        // 0.6 of the home distance.
        expected.zoomModel(-4.0f * static_cast<float>(expected.zoomFactor()), true);
        EXPECT_TRUE(m->handle(*key(k), actions));
        EXPECT_GE(actions.redraws, 1);
        expectSameMatrix(m->getMatrix(), expected.getMatrix(), "home");
    }
}

TEST(Navigation, TheWheelZoomsTheOtherWayThanTheLibrary) {
    const osg::ref_ptr<osg::Node> node = scene();
    // Scrolling up must shorten the distance, to 1 - factor of what it was, and scrolling down
    // lengthen it to 1 + factor.
    for (auto [motion, sign] :
         {std::pair{GEA::SCROLL_UP, -1.0}, std::pair{GEA::SCROLL_DOWN, 1.0}}) {
        osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
        Reference expected;
        prepare(*m, node);
        prepare(expected, node);
        expected.zoomModel(static_cast<float>(sign * expected.zoomFactor()), true);
        osg::ref_ptr<GEA> e = new GEA;
        e->setEventType(GEA::SCROLL);
        e->setScrollingMotion(motion);
        Actions actions;
        EXPECT_TRUE(m->handle(*e, actions));
        expectSameMatrix(m->getMatrix(), expected.getMatrix(), "wheel");
    }
}

TEST(Navigation, DragsByButtonAndModifier) {
    const osg::ref_ptr<osg::Node> node = scene();
    const unsigned L = GEA::LEFT_MOUSE_BUTTON, M = GEA::MIDDLE_MOUSE_BUTTON,
                   R = GEA::RIGHT_MOUSE_BUTTON;
    const unsigned shift = GEA::MODKEY_LEFT_SHIFT, ctrl = GEA::MODKEY_LEFT_CTRL,
                   alt = GEA::MODKEY_LEFT_ALT;
    const float x0 = 0.10f, y0 = -0.20f, x1 = 0.25f, y1 = 0.05f;  // push at 0, drag to 1
    // dx is 0.15 and dy 0.25, different so that a mix-up of the two shows. A zoom by -dy takes the
    // distance of about 2000 to 0.75 of it, about 1500.
    const float dx = x1 - x0, dy = y1 - y0;
    struct DragCase {
        const char* name;
        unsigned buttons;
        unsigned mod;
        std::function<void(Reference&)> expected;
    };
    // The rotations name the drag's end before its start, the reverse of the key cases' order from
    // zero to step. The roll angle is in degrees and grows with the distance: 2000 * -0.01 * 0.15
    // is about -3 degrees.
    const std::vector<DragCase> cases = {
        {"left rotates freely", L, 0, [&](Reference& r) { r.rotateTrackball(x1, y1, x0, y0, 1); }},
        {"Shift+left pitches only", L, shift,
         [&](Reference& r) { r.rotateTrackball(0, y1, 0, y0, 1); }},
        {"Alt+left yaws only", L, alt, [&](Reference& r) { r.rotateTrackball(x1, 0, x0, 0, 1); }},
        {"Control+left rolls", L, ctrl,
         [&](Reference& r) { r.rollByHand((r.distance() * -0.01) * dx * osg::PI / 180.0); }},
        {"middle zooms", M, 0, [&](Reference& r) { r.zoomModel(-dy, true); }},
        {"left and right zoom", L | R, 0, [&](Reference& r) { r.zoomModel(-dy, true); }},
        {"right pans", R, 0,
         [&](Reference& r) {
             // About -800 at this distance, so the centre moves by roughly (-120, -200) in camera
             // axes. Scaling by the distance keeps the pan in step with the pointer at any zoom.
             const float s = static_cast<float>(r.distance() * -0.4);
             r.panModel(dx * s, dy * s, 0);
         }},
    };
    for (const DragCase& c : cases) {
        osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
        Reference expected;
        prepare(*m, node);
        prepare(expected, node);
        c.expected(expected);
        Actions actions;
        // The push only records the start; a movement is the difference between two events, so a
        // drag without it would have nothing to compare with.
        m->handle(*mouse(GEA::PUSH, x0, y0, c.buttons, c.mod, 1.0), actions);
        EXPECT_TRUE(m->handle(*mouse(GEA::DRAG, x1, y1, c.buttons, c.mod, 1.1), actions)) << c.name;
        EXPECT_GE(actions.redraws, 1) << c.name;
        expectSameMatrix(m->getMatrix(), expected.getMatrix(), c.name);
    }
}

namespace {
// Appends instead of replacing, so a message that arrives in several pieces can still be searched
// as a whole.
class NotifyCapture : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { text += message; }
    std::string text;
};
}  // namespace

TEST(Navigation, AnEventFromThePastWarnsAndMovesAsIfNoTimePassed) {
    const osg::ref_ptr<osg::Node> node = scene();
    osg::ref_ptr<NotifyCapture> capture = new NotifyCapture;
    osg::setNotifyLevel(osg::WARN);
    // The handler is global to the process. The local ref_ptr keeps the capture alive after the
    // standard handler replaces it below, so its text can still be read.
    osg::setNotifyHandler(capture.get());
    osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
    Reference expected;
    prepare(*m, node);
    prepare(expected, node);
    // The pointer moves up by 0.3 and the distance shrinks to 0.7, as in a drag with ordinary
    // times. The drag's time of 4.5 after a push at 5.0 gives the -0.5 in the warning.
    expected.zoomModel(-0.3f, true);
    Actions actions;
    m->handle(*mouse(GEA::PUSH, 0.0f, 0.0f, GEA::MIDDLE_MOUSE_BUTTON, 0, 5.0), actions);
    m->handle(*mouse(GEA::DRAG, 0.0f, 0.3f, GEA::MIDDLE_MOUSE_BUTTON, 0, 4.5), actions);
    osg::setNotifyHandler(new osg::StandardNotifyHandler);
    EXPECT_NE(capture->text.find("Manipulator warning: eventTimeDelta = -0.5"), std::string::npos)
        << capture->text;
    expectSameMatrix(m->getMatrix(), expected.getMatrix(), "past event");
}

TEST(Navigation, IdentityForTheLibrary) {
    osg::ref_ptr<OsgCameraManipulator> m = new OsgCameraManipulator;
    EXPECT_STREQ(m->className(), "OsgCameraManipulator");
    EXPECT_STREQ(m->libraryName(), "depthscope");
    // A clone of the base type would lose the manipulator's own bindings, so the copy must be of
    // the derived class.
    osg::ref_ptr<osg::Object> clone = m->clone(osg::CopyOp::SHALLOW_COPY);
    EXPECT_TRUE(m->isSameKindAs(clone.get()));
    // Rolling needs a free vertical axis, and without throwing the camera rests once the drag
    // ends.
    EXPECT_FALSE(m->getVerticalAxisFixed());
    EXPECT_FALSE(m->getAllowThrow());
}
