// Feature files through the serializer: safe proposed names, actions that follow the camera,
// and grabbing paused around saving and loading with the signals in their order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "QtTestSupport.h"
#include "app/CameraController.h"
#include "app/FeatureSerializer.h"
#include "app/SafeFileName.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"

namespace {

class ProducerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv(GenTLConsumerHelper::kVireoBinVariable, RG_STUB_DIR, 1);
        ::setenv("RG_STUB_FRAME_US", "5000", 1);
        ASSERT_TRUE(DataLayer::init());
    }
    void TearDown() override {
        CameraController::instance().shutDown();
        DataLayer::cleanUp();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ProducerEnvironment);

TEST(FeatureSerializerTest, ProposedNamesAreSafe) {
    struct Case {
        const char* model;
        const char* serial;
        const char* expected;
    };
    const Case cases[] = {
        {"X", "123", "X_123.lfs"},
        {"X", "12/3", "X.lfs"},
        {"Vireo/Pro", "1", "Vireo_Pro_1.lfs"},
        {"..", "..", "_____.lfs"},
        {"A:B*C?", "a\\b\"c", "A_B_C__a_b_c.lfs"},
        {"Tab\tName", "7", "Tab_Name_7.lfs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeatureSerializer::proposedFileName(c.model, c.serial), c.expected) << c.model;
    EXPECT_EQ(safeFileNamePart("."), "_");
    EXPECT_EQ(safeFileNamePart("a.b"), "a.b");
    EXPECT_EQ(safeFileNamePart(""), "");
}

TEST(FeatureSerializerTest, SaveAndLoadPauseGrabbing) {
    CameraController& controller = CameraController::instance();
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());

    FeatureSerializer serializer;
    QAction* save = serializer.saveAction();
    QAction* load = serializer.loadAction();
    EXPECT_FALSE(save->isEnabled() || load->isEnabled());
    controller.setCameraId(devices.front().uniqueName);
    ASSERT_TRUE(controller.isGrabbing());
    serializer.setCamera(controller.camera());
    EXPECT_TRUE(save->isEnabled() && load->isEnabled());

    QStringList events;
    QObject::connect(&controller, &CameraController::grabStopped, [&] { events << "stop"; });
    QObject::connect(&controller, &CameraController::grabStarted, [&] { events << "start"; });
    QObject::connect(&serializer, &FeatureSerializer::featureStreamSaveStarted,
                     [&] { events << "saveStarted"; });
    QObject::connect(&serializer, &FeatureSerializer::featureStreamSaveFinished,
                     [&] { events << "saveFinished"; });
    QObject::connect(&serializer, &FeatureSerializer::featureStreamLoadStarted,
                     [&] { events << "loadStarted"; });
    QObject::connect(&serializer, &FeatureSerializer::featureStreamLoadFinished,
                     [&] { events << "loadFinished"; });
    QObject::connect(&serializer, &FeatureSerializer::nodeMapRefreshRequest,
                     [&] { events << "refresh"; });

    QTemporaryDir folder;
    const QString file = folder.filePath("settings.lfs");
    serializer.saveFeatures(file);
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_EQ(events, (QStringList{"saveStarted", "stop", "start", "saveFinished"}));
    EXPECT_TRUE(controller.isGrabbing());

    events.clear();
    serializer.loadFeatures(file);
    EXPECT_EQ(events, (QStringList{"loadStarted", "stop", "loadFinished", "refresh", "start"}));
    EXPECT_TRUE(controller.isGrabbing());

    // Without grabbing it stays stopped.
    controller.stopContinuousGrab();
    events.clear();
    serializer.loadFeatures(file);
    EXPECT_EQ(events, (QStringList{"loadStarted", "loadFinished", "refresh"}));
    EXPECT_FALSE(controller.isGrabbing());

    serializer.removeCamera();
    EXPECT_FALSE(save->isEnabled() || load->isEnabled());
    events.clear();
    serializer.saveFeatures(folder.filePath("none.lfs"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("none.lfs")));
    controller.shutDown();
}

}  // namespace
