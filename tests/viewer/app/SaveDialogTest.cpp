// The save dialog: defaults, enable rules, file names with placeholders and numbers, the
// settings round trip, and the guards against stale settings and an exhausted sequence.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "QtTestSupport.h"
#include "app/SaveDialog.h"
#include "base/AsyncErrorQueue.h"

namespace {

using DP = DataPersistence;

struct SaveDialogFixture : ::testing::Test {
    SaveDialogFixture() { QSettings().remove(QStringLiteral("SaveDialog")); }
    ~SaveDialogFixture() override { QSettings().remove(QStringLiteral("SaveDialog")); }

    std::unique_ptr<SaveDialog> make() {
        auto dialog = std::make_unique<SaveDialog>();
        QObject::connect(dialog.get(), &SaveDialog::saveRequest,
                         [this](const FileSaveInfo& info) { requests.push_back(info); });
        return dialog;
    }
    template <class T>
    static T* child(SaveDialog& d, const char* name) {
        return d.findChild<T*>(QLatin1String(name));
    }
    std::vector<FileSaveInfo> requests;
};

TEST_F(SaveDialogFixture, Defaults) {
    auto d = make();
    struct Case {
        int content;
        bool checked;
        int type;
    };
    const Case cases[] = {
        {DP::PointCloudColor, false, DP::PlyBinary}, {DP::PointCloudIntensity, true, DP::PlyBinary},
        {DP::RangeMapGray, true, DP::TiffGray16},    {DP::RangeMapColor, false, DP::PngRgb8},
        {DP::ImageIntensity, true, DP::TiffGray16},  {DP::ImageConfidence, false, DP::TiffGray16},
        {DP::DeviceSettings, true, DP::FeatureFile},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d->checkBox(c.content)->isChecked(), c.checked) << c.content;
        EXPECT_EQ(d->fileType(c.content), c.type) << c.content;
    }
    EXPECT_EQ(child<QLineEdit>(*d, "lineEditFileNameBase")->text(), "{ModelName}-{SerialNumber}");
    EXPECT_EQ(child<QSpinBox>(*d, "spinBoxSequenceNumber")->value(), 0);
    EXPECT_EQ(d->fieldWidth(), 4);
    EXPECT_TRUE(child<QCheckBox>(*d, "checkBoxAppendNumber")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*d, "checkBoxInvertZAxis")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(*d, "checkBoxRadialDistances")->isChecked());
    EXPECT_FALSE(d->checkBox(DP::ImageConfidence)->isEnabled());
    // Each combo box offers only the types of its content.
    EXPECT_EQ(d->comboBox(DP::RangeMapColor)->count(), 2);
    EXPECT_EQ(d->comboBox(DP::PointCloudColor)->count(), 4);
    EXPECT_EQ(d->comboBox(DP::ImageIntensity)->count(), 4);
}

TEST_F(SaveDialogFixture, EnableRules) {
    auto d = make();
    struct Case {
        const char* name;
        std::vector<int> checked;
        bool radial;
        bool invert;
        bool save;
    };
    const Case cases[] = {
        {"nothing", {}, false, false, false},
        {"device settings only", {DP::DeviceSettings}, false, false, true},
        {"gray range map", {DP::RangeMapGray}, true, false, true},
        {"colour range map", {DP::RangeMapColor}, true, false, true},
        {"colour cloud", {DP::PointCloudColor}, true, true, true},
        {"intensity cloud", {DP::PointCloudIntensity}, false, true, true},
        {"intensity image", {DP::ImageIntensity}, false, false, true},
    };
    for (const Case& c : cases) {
        for (int content : DP::allContents)
            d->checkBox(content)->setChecked(
                std::find(c.checked.begin(), c.checked.end(), content) != c.checked.end());
        EXPECT_EQ(child<QCheckBox>(*d, "checkBoxRadialDistances")->isEnabled(), c.radial) << c.name;
        EXPECT_EQ(child<QCheckBox>(*d, "checkBoxInvertZAxis")->isEnabled(), c.invert) << c.name;
        EXPECT_EQ(child<QPushButton>(*d, "pushButtonSave")->isEnabled(), c.save) << c.name;
        EXPECT_EQ(child<QPushButton>(*d, "pushButtonSaveSequence")->isEnabled(), c.save) << c.name;
        for (auto content : {DP::PointCloudColor, DP::RangeMapGray, DP::ImageIntensity})
            EXPECT_EQ(d->comboBox(content)->isEnabled(), d->checkBox(content)->isChecked());
    }
    // Nothing checked: a save makes no request.
    for (int content : DP::allContents)
        d->checkBox(content)->setChecked(false);
    d->save();
    EXPECT_TRUE(requests.empty());
}

TEST_F(SaveDialogFixture, FileNamesAndNumbers) {
    QTemporaryDir folder;
    auto d = make();
    child<QLineEdit>(*d, "lineEditFolder")->setText(folder.path());
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(12);
    const QString base = QDir::toNativeSeparators(folder.path()) + QDir::separator();
    EXPECT_EQ(d->fileName(DP::PointCloudIntensity),
              base + "{ModelName}-{SerialNumber}-0012-points_intensity.ply");

    d->save();
    d->save();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].contents,
              DP::PointCloudIntensity | DP::RangeMapGray | DP::ImageIntensity | DP::DeviceSettings);
    EXPECT_EQ(requests[0].fileNames[DP::RangeMapGray],
              base + "{ModelName}-{SerialNumber}-0012-range_gray.tiff");
    EXPECT_EQ(requests[1].fileNames[DP::DeviceSettings],
              base + "{ModelName}-{SerialNumber}-0013-device_settings.lfs");
    EXPECT_EQ(requests[1].fileTypes[DP::DeviceSettings], DP::FeatureFile);
    EXPECT_TRUE(requests[1].invertZAxis);

    // Without numbers every save writes the same names.
    child<QCheckBox>(*d, "checkBoxAppendNumber")->setChecked(false);
    d->save();
    d->save();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].fileNames, requests[3].fileNames);
    EXPECT_EQ(requests[3].fileNames[DP::ImageIntensity],
              base + "{ModelName}-{SerialNumber}-intensity.tiff");
}

TEST_F(SaveDialogFixture, SettingsRoundTrip) {
    {
        auto d = make();
        d->checkBox(DP::PointCloudColor)->setChecked(true);
        d->checkBox(DP::ImageIntensity)->setChecked(false);
        d->comboBox(DP::PointCloudColor)
            ->setCurrentIndex(d->comboBox(DP::PointCloudColor)->findData(int(DP::PcdText)));
        child<QLineEdit>(*d, "lineEditFileNameBase")->setText("scan");
        child<QLineEdit>(*d, "lineEditFolder")->setText("/some/where");
        child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(77);
        child<QCheckBox>(*d, "checkBoxRadialDistances")->setChecked(true);
        child<QCheckBox>(*d, "checkBoxInvertZAxis")->setChecked(false);
    }
    auto d = make();
    EXPECT_TRUE(d->checkBox(DP::PointCloudColor)->isChecked());
    EXPECT_FALSE(d->checkBox(DP::ImageIntensity)->isChecked());
    EXPECT_EQ(d->fileType(DP::PointCloudColor), DP::PcdText);
    EXPECT_EQ(child<QLineEdit>(*d, "lineEditFileNameBase")->text(), "scan");
    EXPECT_EQ(child<QLineEdit>(*d, "lineEditFolder")->text(), "/some/where");
    EXPECT_EQ(child<QSpinBox>(*d, "spinBoxSequenceNumber")->value(), 77);
    EXPECT_TRUE(child<QCheckBox>(*d, "checkBoxRadialDistances")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(*d, "checkBoxInvertZAxis")->isChecked());
}

TEST_F(SaveDialogFixture, StaleSettingsAreRepaired) {
    {
        QSettings settings;
        settings.beginGroup("SaveDialog");
        settings.setValue("saveImageConfidence", true);
        settings.setValue("fileTypeRangeMapColor", int(DP::TiffGray16));  // a gray type
        settings.setValue("fileTypePointCloudColor", 42);
    }
    auto d = make();
    EXPECT_FALSE(d->checkBox(DP::ImageConfidence)->isChecked());
    EXPECT_FALSE(d->checkBox(DP::ImageConfidence)->isEnabled());
    EXPECT_EQ(d->fileType(DP::RangeMapColor), DP::PngRgb8);
    EXPECT_EQ(d->fileType(DP::PointCloudColor), DP::PlyBinary);
}

TEST_F(SaveDialogFixture, SequenceStopsAtTheLargestNumber) {
    auto d = make();
    QStringList warnings;
    QObject context;
    QObject::connect(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &context,
                     [&](AsyncErrorQueue::ErrorSeverity, const QString& m, const QString&,
                         const QString&, const QString&, QWidget*) { warnings << m; });
    int stops = 0;
    QObject::connect(d.get(), &SaveDialog::saveSequenceStop, [&] { ++stops; });
    child<QCheckBox>(*d, "checkBoxAppendNumber")->setChecked(false);
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(SaveDialog::kMaxSequenceNumber - 1);
    d->startStopSaveSequence();
    EXPECT_TRUE(d->sequenceRunning());
    EXPECT_TRUE(child<QCheckBox>(*d, "checkBoxAppendNumber")->isChecked());
    for (int i = 0; i < 4; ++i)
        d->triggerSavingDataSetInSequence();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].fileNames[DP::ImageIntensity].contains("-99998-"));
    EXPECT_TRUE(requests[1].fileNames[DP::ImageIntensity].contains("-99999-"));
    EXPECT_FALSE(d->sequenceRunning());
    EXPECT_EQ(stops, 1);
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return !warnings.isEmpty(); }));
    EXPECT_TRUE(warnings.front().contains("largest value"));
    // A smaller number makes saving possible again.
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(5);
    d->save();
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(SaveDialogFixture, ClosingStopsTheSequence) {
    auto d = make();
    int stops = 0;
    QObject::connect(d.get(), &SaveDialog::saveSequenceStop, [&] { ++stops; });
    d->show();
    d->startStopSaveSequence();
    EXPECT_EQ(child<QPushButton>(*d, "pushButtonSaveSequence")->text(), "Stop");
    d->close();
    EXPECT_FALSE(d->sequenceRunning());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(child<QPushButton>(*d, "pushButtonSaveSequence")->text(), "Save Sequence");
    d->triggerSavingDataSetInSequence();
    EXPECT_TRUE(requests.empty());
}

}  // namespace
