// The camera controller and the device selector: the action table, the initial configuration
// on fixture maps, rescanning without opening cameras in passing, and one removal connection
// however often a camera is opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSignalSpy>

#include "StubProducerEnvironment.h"
#include "GenApi/GenApi.h"
#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "app/CameraController.h"
#include "app/DeviceSelector.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"
#include "StubProducerKnobs.h"

namespace {

using viewertest::stubSet;

// Checks the controller's actions, signals and node map set-up, and the selector's choice of
// camera, against a stubbed producer. The action table and node map tests call static functions
// and need no camera, and the selector test supplies its own device list through a callback. The
// last two tests enumerate the stub's devices, open the first and take it through stop, close,
// removal and a failed start. They drain or pump events before checking results that arrive
// through the event loop. GoogleTest owns the environment registered here and sets it up before
// the first test runs.
const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new viewertest::StubProducerEnvironment);

TEST(CameraControllerTest, ActionTable) {
    using S = CameraController::ActionStates;
    struct Case {
        bool hasCamera, open, grabbing;
        S expected;
    };
    // The expected flags stand for open, close, start and stop, in that order. An open camera that
    // is not grabbing gives {false, true, true, false}: it can be closed or started. The last row
    // shows that a missing camera outweighs the other two inputs and turns everything off.
    const Case cases[] = {
        {false, false, false, {false, false, false, false}},
        {true, false, false, {true, false, false, false}},
        {true, true, false, {false, true, true, false}},
        {true, true, true, {false, true, false, true}},
        {false, true, true, {false, false, false, false}},
    };
    // The streamed flags identify the failing row, for example truetruefalse for an open camera
    // that is not grabbing.
    for (const Case& c : cases)
        EXPECT_EQ(CameraController::actionStates(c.hasCamera, c.open, c.grabbing), c.expected)
            << c.hasCamera << c.open << c.grabbing;
}

TEST(CameraControllerTest, ConfigureOnFixtureMaps) {
    using namespace GenApi;
    {
        featuretreetest::CamsimMap camsim;
        INodeMap* map = camsim.map();
        CameraController::configureNodeMap(map);
        auto* selector = dynamic_cast<IEnumeration*>(map->GetNode("ComponentSelector"));
        auto* pixelFormat = dynamic_cast<IEnumeration*>(map->GetNode("PixelFormat"));
        EXPECT_EQ(std::string(selector->ToString().c_str()), "Range");
        EXPECT_EQ(std::string(pixelFormat->ToString().c_str()), "Coord3D_ABC32f");
        EXPECT_TRUE(dynamic_cast<IBoolean*>(map->GetNode("ComponentEnable"))->GetValue());
        EXPECT_EQ(map->GetNode("ComponentEnable")->GetAccessMode(), RO);
        EXPECT_EQ(map->GetNode("PixelFormat")->GetAccessMode(), RO);
    }
    // The selector starts at Intensity (value 1) and the enable flag at 0, so Range or true found
    // later can only have been written by configureNodeMap.
    const std::string components = R"(
  <Enumeration Name="ComponentSelector">
    <EnumEntry Name="Range"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Intensity"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Confidence"><Value>2</Value></EnumEntry>
    <Value>1</Value>
  </Enumeration>
  <Boolean Name="ComponentEnable"><Value>0</Value></Boolean>)";
    {
        // Without "PixelFormat": the range component is enabled, then an error.
        rgtest::DescribedMap described(rgtest::Describe(components));
        INodeMap* map = described.map._Ptr;
        EXPECT_THROW(CameraController::configureNodeMap(map), GenICam::GenericException);
        EXPECT_EQ(
            std::string(
                dynamic_cast<IEnumeration*>(map->GetNode("ComponentSelector"))->ToString().c_str()),
            "Range");
        EXPECT_TRUE(dynamic_cast<IBoolean*>(map->GetNode("ComponentEnable"))->GetValue());
        // The error at the missing pixel format leaves the component enabled but still writable,
        // whereas the complete map above ends with both nodes read-only.
        EXPECT_EQ(map->GetNode("ComponentEnable")->GetAccessMode(), RW);
    }
    {
        // Without "ComponentEnable": nothing is written.
        rgtest::DescribedMap described(
            rgtest::Describe(components.substr(0, components.find("<Boolean"))));
        INodeMap* map = described.map._Ptr;
        // Cutting the text at "<Boolean" leaves just the selector. Unlike a missing PixelFormat, a
        // missing ComponentEnable is no error, and it must be noticed before the selector is
        // written, or Intensity would not survive.
        EXPECT_NO_THROW(CameraController::configureNodeMap(map));
        EXPECT_EQ(
            std::string(
                dynamic_cast<IEnumeration*>(map->GetNode("ComponentSelector"))->ToString().c_str()),
            "Intensity");
    }
    EXPECT_NO_THROW(CameraController::configureNodeMap(nullptr));
}

TEST(DeviceSelectorTest, RescanSendsOnlyTheChosenCamera) {
    DeviceSelector::Descriptors present = {{"idA", "Camera A"}, {"idB", "Camera B"}};
    // The callback captures the list by reference, so assigning to present changes what the next
    // refresh finds. The list is declared first and so outlives the selector.
    DeviceSelector selector(nullptr, [&] { return present; });
    QStringList sent;
    QObject::connect(&selector, &DeviceSelector::cameraSelected,
                     [&](const QString& name) { sent << name; });

    // Filling the box with two entries must send one id, not one per entry added.
    selector.refresh();
    EXPECT_EQ(sent, QStringList{"idA"});
    sent.clear();
    selector.comboBox()->setCurrentIndex(1);  // the user chooses B
    EXPECT_EQ(sent, QStringList{"idB"});
    sent.clear();
    // A rescan sends the kept id again although nothing changed. The open and close test checks
    // that setCameraId leaves an open camera alone when given its own id.
    selector.refresh();  // B stays chosen; A is never sent
    EXPECT_EQ(sent, QStringList{"idB"});
    EXPECT_EQ(selector.comboBox()->currentText(), "Camera B");
    sent.clear();
    present = {{"idA", "Camera A"}};  // B unplugged
    selector.refresh();
    EXPECT_EQ(sent, QStringList{"idA"});
    sent.clear();
    present.clear();
    selector.refresh();
    // One empty id is expected, which differs from an empty list: the receiver has to be told that
    // no camera is left.
    EXPECT_EQ(sent, QStringList{QString()});
    EXPECT_EQ(selector.comboBox()->currentText(), "No camera found.");
    EXPECT_EQ(selector.refreshAction()->text(), "&Rescan");
}

TEST(CameraControllerTest, OpenCloseAndOneRemovalConnection) {
    CameraController controller;
    QAction* open = controller.openCameraAction();
    QAction* close = controller.closeCameraAction();
    QAction* start = controller.startContinuousGrabAction();
    QAction* stop = controller.stopContinuousGrabAction();
    EXPECT_FALSE(open->isEnabled());

    controller.setCameraId(QString());  // "No camera found."
    // An empty id still creates a Camera object. That is why Open is enabled below although
    // openCamera fails.
    ASSERT_NE(controller.camera(), nullptr);
    EXPECT_FALSE(controller.isCameraOpen());
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(close->isEnabled() || start->isEnabled() || stop->isEnabled());
    EXPECT_FALSE(controller.openCamera());

    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    // The spy starts after the empty id was set, so that change is not in the final count.
    // Choosing the same camera again, closing and reopening must add nothing to it either.
    QSignalSpy changed(&controller, &CameraController::cameraChanged);
    // Choosing a camera that is present both opens it and starts grabbing, with no separate call.
    controller.setCameraId(devices.front().uniqueName);
    ASSERT_TRUE(controller.isCameraOpen());
    EXPECT_TRUE(controller.isGrabbing());
    EXPECT_TRUE(close->isEnabled() && stop->isEnabled());
    EXPECT_FALSE(open->isEnabled() || start->isEnabled());
    // Choosing the open camera again keeps it as it is.
    Camera* camera = controller.camera();
    controller.setCameraId(devices.front().uniqueName);
    EXPECT_EQ(controller.camera(), camera);
    EXPECT_TRUE(controller.isGrabbing());

    controller.stopContinuousGrab();
    EXPECT_TRUE(start->isEnabled());
    controller.closeCamera();
    EXPECT_TRUE(open->isEnabled());
    ASSERT_TRUE(controller.openCamera());  // a second open of the same object

    QSignalSpy toBeDisconnected(&controller, &CameraController::cameraToBeDisconnected);
    // Emitting the signal by hand stands in for a lost device. The same Camera object has been
    // opened twice by now, so a connection added at each open would make the count below 2.
    emit camera->removed(camera);
    viewertest::drainEvents();
    EXPECT_EQ(toBeDisconnected.count(), 1);
    EXPECT_FALSE(controller.isCameraOpen());
    // Removal closes the camera but keeps its object, so Open is available again; the pointer
    // becomes null only at shutDown.
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(close->isEnabled());

    controller.shutDown();
    EXPECT_EQ(controller.camera(), nullptr);
    // The empty-named camera goes, the new one comes, then none.
    EXPECT_EQ(changed.count(), 3);
}

// A grab that fails by itself (here its start, as after a cable glitch while the camera was
// idle) returns the actions to a stopped camera, and a later Start grabs again.
TEST(CameraControllerTest, AFailedGrabReturnsTheActionsToStopped) {
    CameraController controller;
    QAction* start = controller.startContinuousGrabAction();
    QAction* stop = controller.stopContinuousGrabAction();
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    controller.setCameraId(devices.front().uniqueName);
    ASSERT_TRUE(controller.isGrabbing());
    controller.stopContinuousGrab();
    ASSERT_TRUE(start->isEnabled());

    QSignalSpy stopped(&controller, &CameraController::grabStopped);
    // The failure is armed only after the first grab has run and stopped, so it hits the next
    // start and not the opening of the camera.
    stubSet("fail", "DSStartAcquisition");
    start->trigger();
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return !controller.isGrabbing(); }));
    // The failure is lifted only after the grab has been seen to end; lifted earlier, it might
    // miss the start under test. It must be gone before the second trigger.
    stubSet("fail", "");
    // The signal gets its own wait after isGrabbing has turned false, and the actions are checked
    // only once it has arrived.
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return stopped.count() == 1; }));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // A failed grab does not close the camera, so Start alone is enough to recover.
    EXPECT_TRUE(controller.isCameraOpen());

    start->trigger();
    EXPECT_TRUE(controller.isGrabbing());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    controller.shutDown();
}

}  // namespace
