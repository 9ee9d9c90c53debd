// The save dialog: defaults, enable rules, file names with placeholders and numbers, the
// settings round trip, the guards against stale or unfit settings and an exhausted sequence,
// and a base-name field that shows its whole text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "QtTestSupport.h"
#include "app/SaveDialog.h"
#include "base/AsyncErrorQueue.h"
#include "logging/LogWindow.h"

namespace {

using DP = DataPersistence;

// Settings outlive a dialog, so the fixture clears the SaveDialog group both before and after a
// test: a test starts from the defaults whatever an earlier run stored, and leaves nothing behind
// for the next. Tests that need stored values write them before they call make().
struct SaveDialogFixture : ::testing::Test {
    SaveDialogFixture() { QSettings().remove(QStringLiteral("SaveDialog")); }
    ~SaveDialogFixture() override { QSettings().remove(QStringLiteral("SaveDialog")); }

    // Every dialog made here reports into the same list of requests, also when a test makes
    // several in turn. The connected lambda holds a pointer to the fixture, so a dialog must not
    // outlive it; the tests keep theirs in local variables, which end first.
    std::unique_ptr<SaveDialog> make() {
        auto dialog = std::make_unique<SaveDialog>();
        QObject::connect(dialog.get(), &SaveDialog::saveRequest,
                         [this](const FileSaveInfo& info) { requests.push_back(info); });
        return dialog;
    }
    // Looks a widget up by its object name, at any depth below the dialog. The result is null when
    // no widget has both the name and the type, and the callers dereference it unchecked, so
    // renaming a widget in the dialog crashes these tests instead of failing an expectation.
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
    // The placeholders stand unexpanded in the field, and fileName() hands them on as they are.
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
    // The radial switch follows the range maps and the colour cloud but not the intensity cloud,
    // the invert switch follows either cloud, and the two save buttons need at least one checked
    // content of whatever kind.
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
        // All boxes are set, not just those of the case, so that no check mark of the preceding
        // case carries over into this one.
        for (int content : DP::allContents)
            d->checkBox(content)->setChecked(
                std::find(c.checked.begin(), c.checked.end(), content) != c.checked.end());
        EXPECT_EQ(child<QCheckBox>(*d, "checkBoxRadialDistances")->isEnabled(), c.radial) << c.name;
        EXPECT_EQ(child<QCheckBox>(*d, "checkBoxInvertZAxis")->isEnabled(), c.invert) << c.name;
        EXPECT_EQ(child<QPushButton>(*d, "pushButtonSave")->isEnabled(), c.save) << c.name;
        EXPECT_EQ(child<QPushButton>(*d, "pushButtonSaveSequence")->isEnabled(), c.save) << c.name;
        // One content each of clouds, range maps and images: a file type can be chosen only while
        // its content is checked.
        for (auto content : {DP::PointCloudColor, DP::RangeMapGray, DP::ImageIntensity})
            EXPECT_EQ(d->comboBox(content)->isEnabled(), d->checkBox(content)->isChecked());
    }
    // Nothing checked: a save makes no request.
    for (int content : DP::allContents)
        d->checkBox(content)->setChecked(false);
    // The direct call gets past the disabled button, so this holds save() itself to refusing an
    // empty selection.
    d->save();
    EXPECT_TRUE(requests.empty());
}

TEST_F(SaveDialogFixture, FileNamesAndNumbers) {
    QTemporaryDir folder;
    auto d = make();
    child<QLineEdit>(*d, "lineEditFolder")->setText(folder.path());
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(12);
    const QString base = QDir::toNativeSeparators(folder.path()) + QDir::separator();
    // The number is padded with zeros to the default field width of 4: 12 becomes 0012. It stands
    // between the base name and the infix of the content, joined by the separator.
    EXPECT_EQ(d->fileName(DP::PointCloudIntensity),
              base + "{ModelName}-{SerialNumber}-0012-points_intensity.ply");

    // No receiver reports an outcome here, and the number still moves on after each save: the
    // first request carries 0012, the second 0013.
    d->save();
    d->save();
    ASSERT_EQ(requests.size(), 2u);
    // The contents are flags joined by a bitwise or; these four are the ones checked by default.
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
    // With the number switched off its separator goes too, so the name has a single dash before
    // the infix and a repeated save yields identical names.
    d->save();
    d->save();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].fileNames, requests[3].fileNames);
    EXPECT_EQ(requests[3].fileNames[DP::ImageIntensity],
              base + "{ModelName}-{SerialNumber}-intensity.tiff");
}

// The inner block ends the first dialog before the second is made. No save is requested in
// between, so the values have to reach the settings through the dialog's changes or its end, not
// through save().
TEST_F(SaveDialogFixture, SettingsRoundTrip) {
    {
        auto d = make();
        d->checkBox(DP::PointCloudColor)->setChecked(true);
        d->checkBox(DP::ImageIntensity)->setChecked(false);
        // The index is looked up by the type kept as item data, since the position of a type
        // differs with the list of each content.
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

// The stored values are put in place before the dialog exists, because it takes them over while it
// is constructed. A check mark on a content that cannot be chosen is dropped, and a type that its
// combo box does not offer gives way to the default of that content.
TEST_F(SaveDialogFixture, StaleSettingsAreRepaired) {
    {
        QSettings settings;
        settings.beginGroup("SaveDialog");
        settings.setValue("saveImageConfidence", true);
        // A valid type as such, but not one of the two offered for the colour range map.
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
    // The error queue is a shared instance that outlives this test. Tying the connection to a
    // local object ends it with the test; declared after the list of warnings, that object is also
    // destroyed before it, so the lambda never writes to a dead list.
    QObject context;
    QObject::connect(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &context,
                     [&](AsyncErrorQueue::ErrorSeverity, const QString& m, const QString&,
                         const QString&, const QString&, QWidget*) { warnings << m; });
    int stops = 0;
    QObject::connect(d.get(), &SaveDialog::saveSequenceStop, [&] { ++stops; });
    // Switched off on purpose: starting a sequence must switch it on again, or its frames would
    // all share one name.
    child<QCheckBox>(*d, "checkBoxAppendNumber")->setChecked(false);
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(SaveDialog::kMaxSequenceNumber - 1);
    d->startStopSaveSequence();
    EXPECT_TRUE(d->sequenceRunning());
    EXPECT_TRUE(child<QCheckBox>(*d, "checkBoxAppendNumber")->isChecked());
    // Four triggers for two free numbers: the first saves 99998, the second 99999 and ends the
    // sequence, and the other two do nothing. The five digits are written in full although the
    // field width is 4, which is a minimum and not a limit.
    for (int i = 0; i < 4; ++i)
        d->triggerSavingDataSetInSequence();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].fileNames[DP::ImageIntensity].contains("-99998-"));
    EXPECT_TRUE(requests[1].fileNames[DP::ImageIntensity].contains("-99999-"));
    EXPECT_FALSE(d->sequenceRunning());
    EXPECT_EQ(stops, 1);
    // The warning arrives through the event loop, not during the trigger, hence the wait.
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return !warnings.isEmpty(); }));
    EXPECT_TRUE(warnings.front().contains("largest value"));
    // A smaller number makes saving possible again.
    child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(5);
    // An ordinary save after the exhausted sequence, the third request in total.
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
    // A frame that comes in after the dialog was closed must not be saved. The empty list also
    // shows that starting a sequence writes nothing by itself; it takes a trigger.
    d->triggerSavingDataSetInSequence();
    EXPECT_TRUE(requests.empty());
}

// Values of the settings that do not fit fall back to their defaults, each with one warning
// in the message log that names its key, and are repaired in the settings.
TEST_F(SaveDialogFixture, SettingsReadBackAreChecked) {
    // Each key has unfit values and at least one fit one, so that a check which rejects everything
    // fails as well. An empty separator counts as fit.
    const struct {
        const char* key;
        QVariant stored;
        QString used;  // the value the dialog goes on with
        bool warned;
    } cases[] = {
        {"seqNumberFieldWidth", 100000, "4", true},
        {"seqNumberFieldWidth", -4, "4", true},
        {"seqNumberFieldWidth", "wide", "4", true},
        {"seqNumberFieldWidth", 6, "6", false},
        {"separator", "/../", "-", true},
        {"separator", "..", "-", true},
        {"separator", "a:b", "-", true},
        {"separator", QString(40, '_'), "-", true},
        {"separator", "_", "_", false},
        {"separator", "", "", false},
        {"infixImageIntensity", "../../etc/x", "intensity", true},
        {"infixImageIntensity", "ir", "ir", false},
    };
    // Made before the dialogs, so that it is there to receive the warnings they give while reading
    // their settings.
    LogWindow log("Message Log");
    for (const auto& c : cases) {
        const std::string what = std::string(c.key) + "=" + c.stored.toString().toStdString();
        log.onClearAll();
        // The dialog of the preceding case has left its values in the settings; without this they
        // would mix with the one value under test.
        QSettings().remove(QStringLiteral("SaveDialog"));
        QSettings().setValue(QStringLiteral("SaveDialog/") + c.key, c.stored);
        {
            auto d = make();
            child<QSpinBox>(*d, "spinBoxSequenceNumber")->setValue(7);
            child<QLineEdit>(*d, "lineEditFileNameBase")->setText("scan");
            // The folder is cut off, since its default is of no interest here.
            const QString name = QFileInfo(d->fileName(DP::ImageIntensity)).fileName();
            if (QLatin1String(c.key) == QLatin1String("seqNumberFieldWidth")) {
                EXPECT_EQ(QString::number(d->fieldWidth()), c.used) << what;
                // Width 6 gives five zeros and the 7, so scan-000007-intensity.tiff; a rejected
                // width falls back to 4 and gives scan-0007-intensity.tiff.
                EXPECT_EQ(name, "scan-" + QString(c.used.toInt() - 1, '0') + "7-intensity.tiff")
                    << what;
            } else if (QLatin1String(c.key) == QLatin1String("separator")) {
                // The separator is used in both places: an empty one gives scan0007intensity.tiff,
                // a rejected one the usual dashes.
                EXPECT_EQ(name, "scan" + c.used + "0007" + c.used + "intensity.tiff") << what;
            } else {
                EXPECT_EQ(name, "scan-0007-" + c.used + ".tiff") << what;
            }
            // Messages still waiting in the event loop have to reach the log before its rows are
            // counted.
            viewertest::drainEvents();
            int warnings = 0;
            // A row counts when its first column says Warning and its fourth names the key, so
            // unrelated messages do no harm.
            for (int row = 0; row < log.model()->rowCount(); ++row)
                warnings += log.model()->index(row, 0).data().toString() == "Warning" &&
                            log.model()->index(row, 3).data().toString().contains(c.key);
            EXPECT_EQ(warnings, c.warned ? 1 : 0) << what;
        }
        // Read after the block has ended the dialog, so that a repair written as late as its
        // destruction is seen too.
        EXPECT_EQ(QSettings().value(QStringLiteral("SaveDialog/") + c.key).toString(), c.used)
            << what;
    }
}

// The base name is shown whole: the field is as wide as its text, so the line edit does not
// scroll it (a scrolled text puts the cursor at the end closer to the start than the text is
// wide).
TEST_F(SaveDialogFixture, BaseNameFieldShowsItsWholeText) {
    for (const QString& text : {QStringLiteral("{ModelName}-{SerialNumber}"),
                                QStringLiteral("{ModelName}-{SerialNumber}-left-camera-bay-7")}) {
        // Stored before the dialog is made, so the field has to fit a text that comes from the
        // settings, not one typed in later.
        QSettings().setValue(QStringLiteral("SaveDialog/fileNameBase"), text);
        auto d = make();
        d->show();
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return d->isVisible(); }));
        viewertest::drainEvents();
        auto* field = child<QLineEdit>(*d, "lineEditFileNameBase");
        // The line edit scrolls its text when it paints: each cursor position is painted first.
        const auto cursorX = [field](int position) {
            field->setCursorPosition(position);
            (void)field->grab();
            return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        };
        const int end = cursorX(text.size());
        const int start = cursorX(0);
        // If a text of 200 pixels stood in a field showing 150, the cursor at the end would be
        // drawn near 150 and at the start near 0: a distance of 150, less than 200, and the check
        // fails. Unscrolled, the distance is the full text width.
        EXPECT_GE(end - start, field->fontMetrics().horizontalAdvance(text))
            << text.toStdString() << ": field " << field->width() << " wide";
        d->close();
    }
}

// The dialog is told what a save wrote: one that wrote nothing keeps the number for the next,
// and one that missed any file ends a running sequence.
TEST_F(SaveDialogFixture, OutcomesSetTheNumberAndTheSequence) {
    using Outcome = SaveDialog::SaveOutcome;
    const struct {
        const char* name;
        Outcome outcome;
        int number;  // after a save at 3
        bool running;
    } cases[] = {
        {"every file", Outcome::AllFiles, 4, true},
        {"some files", Outcome::SomeFiles, 4, false},
        {"no file", Outcome::NoFile, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make();
        int stops = 0;
        QObject::connect(d.get(), &SaveDialog::saveSequenceStop, [&] { ++stops; });
        // Sender and receiver share a thread, so this runs inside the emission: the outcome is
        // reported before save() or the trigger returns, and the number can be checked right after
        // the call.
        QObject::connect(d.get(), &SaveDialog::saveRequest, d.get(),
                         [&] { d->noteSaveOutcome(c.outcome); });
        auto* number = child<QSpinBox>(*d, "spinBoxSequenceNumber");
        number->setValue(3);
        d->save();
        EXPECT_EQ(number->value(), c.number);

        // Back to 3, since the single save may have moved the number on, and the sequence is to be
        // measured from the same start.
        number->setValue(3);
        d->startStopSaveSequence();
        d->triggerSavingDataSetInSequence();
        EXPECT_EQ(number->value(), c.number);
        EXPECT_EQ(d->sequenceRunning(), c.running);
        // Counted over both parts: a single save that missed files gives no stop signal, while the
        // sequence gives exactly one.
        EXPECT_EQ(stops, c.running ? 0 : 1);
        EXPECT_EQ(child<QPushButton>(*d, "pushButtonSaveSequence")->text(),
                  c.running ? "Stop" : "Save Sequence");
        // A stopped sequence saves no more frames.
        const std::size_t saves = requests.size();
        d->triggerSavingDataSetInSequence();
        EXPECT_EQ(requests.size(), saves + (c.running ? 1 : 0));
        // The list belongs to the fixture and not to the dialog, so it is emptied for the next
        // case.
        requests.clear();
    }
}

}  // namespace
