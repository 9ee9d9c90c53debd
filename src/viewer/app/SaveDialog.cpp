/*
 * Lets the user choose which data to save, as which file types and under which names, and sends
 * each save out as one FileSaveInfo with saveRequest. The widgets themselves hold the choices:
 * readSettings fills them, save reads them, and the destructor stores them. noteSaveOutcome
 * reports back how a save went, which decides whether the sequential number moves on. A sequence
 * is the same save repeated by triggerSavingDataSetInSequence, until the button, closing the
 * dialog, an incomplete save or the end of the number range stops it.
 */
#include "app/SaveDialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "app/SafeFileName.h"
#include "app/ViewerIcons.h"
#include "base/ErrorHelpers.h"
#include "logging/CheckedSettings.h"
#include "logging/LogSources.h"

namespace {

// The window geometry lies in this group too, although showEvent and closeEvent handle it apart
// from the other settings.
const QString kGroup = QStringLiteral("SaveDialog");

QIcon saveSequenceIcon() {
    return viewerIcon(QStringLiteral(":/presentationlayer/Resources/document-save-sequence.png"));
}

// The order in these lists is the order in the combo boxes. The settings store the type's value
// and not its index, so reordering a list does not change a stored choice.
const QList<int> kPointCloudTypes = {DataPersistence::PcdBinary, DataPersistence::PcdText,
                                     DataPersistence::PlyBinary, DataPersistence::PlyText};
const QList<int> kGrayTypes = {DataPersistence::PngGray8, DataPersistence::PngGray16,
                               DataPersistence::TiffGray8, DataPersistence::TiffGray16};
const QList<int> kColorTypes = {DataPersistence::PngRgb8, DataPersistence::TiffRgb8};

// The content's name is part of the key, so changing an entry of contentNames makes the stored
// choice fall back to its default.
QString saveKey(int content) {
    return QStringLiteral("save") + DataPersistence::contentNames.value(content);
}
QString fileTypeKey(int content) {
    return QStringLiteral("fileType") + DataPersistence::contentNames.value(content);
}

// Applies only while the settings hold no value for the content.
bool defaultChecked(int content) {
    switch (content) {
        case DataPersistence::PointCloudIntensity:
        case DataPersistence::RangeMapGray:
        case DataPersistence::ImageIntensity:
        case DataPersistence::DeviceSettings:
            return true;
        default:
            return false;
    }
}

// Returns a reference, so the empty list has to be static to outlive the call. Device settings end
// up there: they have one fixed type and no combo box.
const QList<int>& typesOffered(int content) {
    static const QList<int> none;
    switch (content) {
        case DataPersistence::PointCloudColor:
        case DataPersistence::PointCloudIntensity:
            return kPointCloudTypes;
        case DataPersistence::RangeMapGray:
        case DataPersistence::ImageIntensity:
        case DataPersistence::ImageConfidence:
            return kGrayTypes;
        case DataPersistence::RangeMapColor:
            return kColorTypes;
        default:
            return none;
    }
}

// A separator or infix becomes part of every file name: it holds no path separator or other
// character a file name cannot carry, and is not a name of its own ("." or "..").
constexpr int kMaxNamePartLength = 32;

// A part is acceptable when cleaning leaves it unchanged: "_v2" passes, "a/b" fails because it
// would become "a_b", and ".." fails because it would become "__". An empty part passes.
bool acceptableNamePart(const QString& part) {
    return part.size() <= kMaxNamePartLength && safeFileNamePart(part) == part;
}

// With a width of 4 the number 7 is written as "0007".
constexpr int kDefaultFieldWidth = 4;
constexpr int kMaxShownBaseNameLength = 60;  // average characters
constexpr int kMaxFieldWidth = 10;           // a negative width would pad the number on the right

QString infixKey(int content) {
    return QStringLiteral("infix") + DataPersistence::contentNames.value(content);
}

}  // namespace

// For a content with a combo box the default has to be one of typesOffered, because readSettings
// looks it up there when the stored type is not found. Otherwise nothing would be selected and
// fileType would return 0.
int SaveDialog::defaultFileType(int content) {
    switch (content) {
        case DataPersistence::PointCloudColor:
        case DataPersistence::PointCloudIntensity:
            return DataPersistence::PlyBinary;
        case DataPersistence::RangeMapColor:
            return DataPersistence::PngRgb8;
        case DataPersistence::DeviceSettings:
            return DataPersistence::FeatureFile;
        default:
            return DataPersistence::TiffGray16;
    }
}

// The infix tells the files of one save apart: two contents with the same infix and the same
// extension would get the same file name.
QString SaveDialog::defaultInfix(int content) {
    switch (content) {
        case DataPersistence::PointCloudColor:
            return QStringLiteral("points_color");
        case DataPersistence::PointCloudIntensity:
            return QStringLiteral("points_intensity");
        case DataPersistence::RangeMapGray:
            return QStringLiteral("range_gray");
        case DataPersistence::RangeMapColor:
            return QStringLiteral("range_color");
        case DataPersistence::ImageIntensity:
            return QStringLiteral("intensity");
        case DataPersistence::ImageConfidence:
            return QStringLiteral("confidence");
        default:
            return QStringLiteral("device_settings");
    }
}

// readSettings needs the widgets of buildForm. A box whose state does not change there emits no
// toggled signal, so the last call is needed to bring the enabled states in line with the boxes.
SaveDialog::SaveDialog(QWidget* parent) : QDialog(parent, Qt::Tool) {
    buildForm();
    readSettings();
    updateUiState();
}

SaveDialog::~SaveDialog() {
    // The child widgets still exist here, as the base class deletes them only after this body has
    // run, so their values can be read.
    writeSettings();
}

void SaveDialog::buildForm() {
    setObjectName(QStringLiteral("SaveDialog"));
    resize(420, 350);
    setWindowTitle(tr("Save Data"));
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    auto* form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    vertical->addLayout(form);

    auto makeCheck = [this](const char* name, const QString& text, const QString& tip) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        // No box may be toggled inside buildForm: updateUiState uses both maps, the two modifier
        // boxes and the save buttons, and these exist only near the end of it.
        connect(box, &QCheckBox::toggled, this, &SaveDialog::updateUiState);
        return box;
    };
    // Adds one row for a content and enters its widgets in the maps under the content's value.
    // Without a combo name the row has just the box, and m_comboBoxes gets no entry, which the
    // other methods must allow for.
    auto contentRow = [&](int content, const char* checkName, const char* comboName,
                          const QString& text, const QString& tip) {
        QCheckBox* box = makeCheck(checkName, text, tip);
        m_checkBoxes[content] = box;
        if (comboName) {
            auto* combo = new QComboBox(this);
            combo->setObjectName(QLatin1String(comboName));
            // The type travels as item data. readSettings finds an entry by it and fileType reads
            // it back, so the label can change freely.
            for (int type : typesOffered(content))
                combo->addItem(DataPersistence::label(DataPersistence::Format(type)), type);
            m_comboBoxes[content] = combo;
            form->addRow(box, combo);
        } else {
            form->addRow(box);
        }
    };
    contentRow(DataPersistence::PointCloudColor, "checkBoxSavePointCloudColor",
               "comboBoxFileTypePointCloudColor", tr("Point Cloud (Color)"),
               tr("Save point cloud with points colored using rainbow color mapping."));
    contentRow(DataPersistence::PointCloudIntensity, "checkBoxSavePointCloudIntensity",
               "comboBoxFileTypePointCloudIntensity", tr("Point Cloud (Intensity)"),
               tr("Save point cloud with points colored using values from the intensity "
                  "image."));
    // The modifier boxes are members of their own and not in m_checkBoxes, so ticking one of them
    // does not count as choosing something to save.
    m_invertZAxis = makeCheck("checkBoxInvertZAxis", tr("Invert z-axis"),
                              tr("Select to invert the direction of the z-axis."));
    form->addRow(m_invertZAxis);
    contentRow(DataPersistence::RangeMapColor, "checkBoxSaveRangeMapColor",
               "comboBoxFileTypeRangeMapColor", tr("Range Map (Color)"),
               tr("Save range map as color image."));
    contentRow(DataPersistence::RangeMapGray, "checkBoxSaveRangeMapGray",
               "comboBoxFileTypeRangeMapGray", tr("Range Map (Gray Values)"),
               tr("Save range map as grayscale image."));
    m_radialDistances =
        makeCheck("checkBoxRadialDistances", tr("Radial Distances"),
                  tr("Select to use radial distances for creating the range maps. Otherwise, Z "
                     "coordinates will be used."));
    form->addRow(m_radialDistances);
    contentRow(DataPersistence::ImageIntensity, "checkBoxSaveIntensity",
               "comboBoxFileTypeIntensity", tr("Intensity Image"), tr("Save intensity image."));
    contentRow(DataPersistence::ImageConfidence, "checkBoxSaveConfidence",
               "comboBoxFileTypeConfidence", tr("Confidence Map"), tr("Save confidence map."));
    contentRow(DataPersistence::DeviceSettings, "checkBoxSaveDeviceSettings", nullptr,
               tr("Current Device Settings"), tr("Save current device settings as .lfs file."));

    auto* baseLabel = new QLabel(tr("Base File Name"), this);
    baseLabel->setObjectName(QStringLiteral("label"));
    baseLabel->setToolTip(tr("Common base file name for all images."));
    m_fileNameBase = new QLineEdit(this);
    m_fileNameBase->setObjectName(QStringLiteral("lineEditFileNameBase"));
    baseLabel->setBuddy(m_fileNameBase);
    form->addRow(baseLabel, m_fileNameBase);
    // Connected before readSettings sets the text, so that the field is fitted to the stored name
    // as well.
    connect(m_fileNameBase, &QLineEdit::textChanged, this, &SaveDialog::fitFileNameBase);

    auto* folderLabel = new QLabel(tr("Folder"), this);
    folderLabel->setObjectName(QStringLiteral("label_2"));
    folderLabel->setToolTip(tr("Folder where the files will be saved."));
    auto* folderRow = new QHBoxLayout;
    folderRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    folderRow->setSpacing(0);
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("lineEditFolder"));
    m_folderButton = new QToolButton(this);
    m_folderButton->setObjectName(QStringLiteral("toolButtonOpenSelectFolderDialog"));
    m_folderButton->setText(QStringLiteral("..."));
    folderRow->addWidget(m_folder);
    folderRow->addWidget(m_folderButton);
    folderLabel->setBuddy(m_folder);
    form->addRow(folderLabel, folderRow);

    m_appendNumber = makeCheck("checkBoxAppendNumber", tr("Append Sequential Number"),
                               tr("Select to add sequential numbers to files."));
    m_sequenceNumber = new QSpinBox(this);
    m_sequenceNumber->setObjectName(QStringLiteral("spinBoxSequenceNumber"));
    m_sequenceNumber->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The spin box clamps what it is given, so a stored number outside this range ends up at the
    // nearest bound.
    m_sequenceNumber->setRange(0, kMaxSequenceNumber);
    form->addRow(m_appendNumber, m_sequenceNumber);
    // A changed number has not been used yet, whether it was typed or set by save. At the largest
    // value save leaves the box alone and sets the flag instead, so this does not clear it.
    connect(m_sequenceNumber, qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { m_lastNumberUsed = false; });

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_saveButton = new QPushButton(tr("Save"), this);
    m_saveButton->setObjectName(QStringLiteral("pushButtonSave"));
    m_saveSequenceButton = new QPushButton(tr("Save Sequence"), this);
    m_saveSequenceButton->setObjectName(QStringLiteral("pushButtonSaveSequence"));
    m_saveButton->setIcon(
        viewerIcon(QStringLiteral(":/presentationlayer/Resources/document-save.png")));
    m_saveSequenceButton->setIcon(saveSequenceIcon());
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("pushButtonClose"));
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_saveSequenceButton);
    buttons->addWidget(m_closeButton);
    vertical->addLayout(buttons);

    // The array is filled after the rows are made, since the maps have no widget for a content
    // before that.
    QWidget* order[] = {m_saveButton,
                        m_saveSequenceButton,
                        m_closeButton,
                        m_checkBoxes[DataPersistence::PointCloudColor],
                        m_comboBoxes[DataPersistence::PointCloudColor],
                        m_checkBoxes[DataPersistence::PointCloudIntensity],
                        m_comboBoxes[DataPersistence::PointCloudIntensity],
                        m_checkBoxes[DataPersistence::RangeMapColor],
                        m_comboBoxes[DataPersistence::RangeMapColor],
                        m_checkBoxes[DataPersistence::RangeMapGray],
                        m_comboBoxes[DataPersistence::RangeMapGray],
                        m_radialDistances,
                        m_checkBoxes[DataPersistence::ImageIntensity],
                        m_comboBoxes[DataPersistence::ImageIntensity],
                        m_checkBoxes[DataPersistence::ImageConfidence],
                        m_comboBoxes[DataPersistence::ImageConfidence],
                        m_checkBoxes[DataPersistence::DeviceSettings],
                        m_fileNameBase,
                        m_folder,
                        m_folderButton,
                        m_appendNumber,
                        m_sequenceNumber};
    // setTabOrder links two widgets at a time, so the pairs must be chained from the front: first
    // to second, then second to third.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Closing goes through closeEvent, which stops a running sequence and stores the geometry.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_saveButton, &QPushButton::clicked, this, &SaveDialog::save);
    connect(m_saveSequenceButton, &QPushButton::clicked, this, &SaveDialog::startStopSaveSequence);
    connect(m_folderButton, &QToolButton::clicked, this, &SaveDialog::openFolderSearchDialog);
}

// Fills the widgets from the settings, with a default for each missing key. Setting the boxes and
// texts triggers the connected slots, so the form has to be complete by now.
void SaveDialog::readSettings() {
    QSettings settings;
    settings.beginGroup(kGroup);
    for (int content : DataPersistence::allContents)
        m_checkBoxes[content]->setChecked(
            settings.value(saveKey(content), defaultChecked(content)).toBool());
    m_radialDistances->setChecked(
        settings.value(QStringLiteral("radialDistances"), false).toBool());
    m_invertZAxis->setChecked(settings.value(QStringLiteral("invertZAxis"), true).toBool());
    m_appendNumber->setChecked(
        settings.value(QStringLiteral("appendSequenceNumber"), true).toBool());
    m_sequenceNumber->setValue(settings.value(QStringLiteral("sequenceNumber"), 0).toInt());
    const QString context = QStringLiteral("SaveDialog::readSettings");
    QString warning;
    // Widths from 0 to 10 are accepted. Infixes, separator and width pass through CheckedSettings,
    // and what it puts into warning is handed on before the next read uses the same string.
    m_fieldWidth = CheckedSettings::readInt(settings, QStringLiteral("seqNumberFieldWidth"),
                                            kDefaultFieldWidth, 0, kMaxFieldWidth, warning);
    CheckedSettings::warn(context, warning);
    // Infixes and separator can be changed only in the settings: they are written back at
    // once, so that the user finds them there.
    for (int content : DataPersistence::allContents) {
        m_infixes[content] = CheckedSettings::readText(
            settings, infixKey(content), defaultInfix(content), acceptableNamePart, warning);
        CheckedSettings::warn(context, warning);
        settings.setValue(infixKey(content), m_infixes[content]);
    }
    m_separator = CheckedSettings::readText(settings, QStringLiteral("separator"),
                                            QStringLiteral("-"), acceptableNamePart, warning);
    CheckedSettings::warn(context, warning);
    settings.setValue(QStringLiteral("separator"), m_separator);
    // When no Pictures folder exists, locate returns an empty text and the field starts out empty.
    // fileName then resolves it to the working directory.
    m_folder->setText(settings
                          .value(QStringLiteral("folder"),
                                 QStandardPaths::locate(QStandardPaths::PicturesLocation, QString(),
                                                        QStandardPaths::LocateDirectory))
                          .toString());
    // fileName copies this text into the file name as it stands, braces included.
    m_fileNameBase->setText(
        settings.value(QStringLiteral("fileNameBase"), QStringLiteral("{ModelName}-{SerialNumber}"))
            .toString());
    for (auto it = m_comboBoxes.cbegin(); it != m_comboBoxes.cend(); ++it) {
        const int stored = settings.value(fileTypeKey(it.key()), defaultFileType(it.key())).toInt();
        // A type the content does not offer (edited settings) falls back to its default.
        int index = it.value()->findData(stored);
        if (index < 0) index = it.value()->findData(defaultFileType(it.key()));
        it.value()->setCurrentIndex(index);
    }
    settings.endGroup();
    // The confidence map is not offered: its box stays disabled and unchecked, whatever older
    // settings say, so that no request asks for it.
    m_checkBoxes[DataPersistence::ImageConfidence]->setChecked(false);
    // updateUiState never touches the enabled state of the content boxes, so the box stays
    // disabled afterwards.
    m_checkBoxes[DataPersistence::ImageConfidence]->setEnabled(false);
}

// Infixes and separator are left out because readSettings has already written them back, and the
// geometry because closeEvent stores it.
void SaveDialog::writeSettings() const {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("seqNumberFieldWidth"), m_fieldWidth);
    for (int content : DataPersistence::allContents) {
        settings.setValue(saveKey(content), m_checkBoxes[content]->isChecked());
        // Device settings have no combo box, so value() gives null and no file type is stored for
        // them.
        if (QComboBox* combo = m_comboBoxes.value(content))
            settings.setValue(fileTypeKey(content), combo->currentData().toInt());
    }
    settings.setValue(QStringLiteral("fileNameBase"), m_fileNameBase->text());
    settings.setValue(QStringLiteral("folder"), m_folder->text());
    settings.setValue(QStringLiteral("radialDistances"), m_radialDistances->isChecked());
    settings.setValue(QStringLiteral("invertZAxis"), m_invertZAxis->isChecked());
    settings.setValue(QStringLiteral("appendSequenceNumber"), m_appendNumber->isChecked());
    settings.setValue(QStringLiteral("sequenceNumber"), m_sequenceNumber->value());
}

// The base name is shown whole (up to a bound, so that a long name cannot widen the dialog past
// the screen): the field is as wide as its text, measured as the line edit measures itself.
void SaveDialog::fitFileNameBase() {
    const QFontMetrics metrics(m_fileNameBase->font());
    // With an average character width of 7 pixels the bound is 60 * 7 = 420, so a name 500 pixels
    // wide is counted as 420 and scrolls inside the field.
    const int textWidth = std::min(metrics.horizontalAdvance(m_fileNameBase->text()),
                                   metrics.averageCharWidth() * kMaxShownBaseNameLength);
    const QMargins text = m_fileNameBase->textMargins();
    const QMargins contents = m_fileNameBase->contentsMargins();
    // The line edit keeps a margin of 2 pixels on each side of its text and 1 for the cursor.
    const int width =
        textWidth + 2 * 2 + 1 + text.left() + text.right() + contents.left() + contents.right();
    // The style adds its own frame to the content size and takes the frame width from this option,
    // so the option must describe the line edit as it is drawn.
    QStyleOptionFrame option;
    option.initFrom(m_fileNameBase);
    option.lineWidth = m_fileNameBase->hasFrame()
                           ? m_fileNameBase->style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                  &option, m_fileNameBase)
                           : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QSize size = m_fileNameBase->style()->sizeFromContents(
        QStyle::CT_LineEdit, &option, QSize(width, metrics.height()), m_fileNameBase);
    // This is a minimum and not a fixed width: the layout may give the field more room, and a
    // shorter name lowers the minimum again.
    m_fileNameBase->setMinimumWidth(size.width());
}

bool SaveDialog::anyContentChecked() const {
    for (QCheckBox* box : m_checkBoxes)
        if (box->isChecked()) return true;
    return false;
}

// Works out the enabled states from the ticks alone, so it can be called at any time once the form
// is built, in any order of toggles.
void SaveDialog::updateUiState() {
    for (auto it = m_comboBoxes.cbegin(); it != m_comboBoxes.cend(); ++it)
        it.value()->setEnabled(m_checkBoxes[it.key()]->isChecked());
    const auto checked = [this](int content) { return m_checkBoxes[content]->isChecked(); };
    // Disabling a modifier box keeps its tick, so the choice is back when a content that uses it
    // is ticked again. The intensity point cloud alone does not enable the radial distances.
    m_radialDistances->setEnabled(checked(DataPersistence::RangeMapColor) ||
                                  checked(DataPersistence::RangeMapGray) ||
                                  checked(DataPersistence::PointCloudColor));
    m_invertZAxis->setEnabled(checked(DataPersistence::PointCloudColor) ||
                              checked(DataPersistence::PointCloudIntensity));
    const bool any = anyContentChecked();
    m_saveButton->setEnabled(any);
    m_saveSequenceButton->setEnabled(any);
}

// Returns 0 when the content has no combo box or nothing is selected in it.
int SaveDialog::fileType(int content) const {
    if (content == DataPersistence::DeviceSettings) return DataPersistence::FeatureFile;
    QComboBox* combo = m_comboBoxes.value(content);
    return combo && combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

// Builds the full path from the widgets' present values. With folder "/data", base name "cam",
// separator "-", number 7 and width 4, the gray range map gets "/data/cam-0007-range_gray" plus
// its extension; without numbering it is "/data/cam-range_gray" plus the extension.
QString SaveDialog::fileName(int content) const {
    QString name = QDir::toNativeSeparators(QDir(m_folder->text()).absolutePath());
    // A root folder already ends with a separator, and a second one would double it.
    if (!name.endsWith(QDir::separator())) name += QDir::separator();
    name += m_fileNameBase->text();
    if (m_appendNumber->isChecked()) {
        // The width is a minimum: 12345 with width 4 is written in full. Only the number goes
        // through arg, so a "%1" in the base name is kept as text.
        name += m_separator + QStringLiteral("%1").arg(m_sequenceNumber->value(), m_fieldWidth, 10,
                                                       QLatin1Char('0'));
    }
    name += m_separator + m_infixes.value(content) +
            DataPersistence::extension(DataPersistence::Format(fileType(content)));
    return name;
}

void SaveDialog::save() {
    // The buttons are disabled when nothing is ticked, but a sequence step comes here without them
    // and may find all boxes unticked.
    if (!anyContentChecked()) return;
    const bool numbered = m_appendNumber->isChecked();
    if (numbered && m_lastNumberUsed) {
        // The number cannot be raised past the largest: saving again would overwrite the files
        // written with it.
        stopSaveSequence();
        // The sequence is stopped by now, so later triggers do nothing and do not repeat this
        // warning.
        postWarning(logSourceFileIO, QStringLiteral("SaveDialog::save"),
                    tr("The sequential number has reached its largest value (%1). Choose a "
                       "smaller number or another base file name.")
                        .arg(kMaxSequenceNumber),
                    QString(), this);
        return;
    }
    FileSaveInfo info;
    for (int content : DataPersistence::allContents) {
        if (!m_checkBoxes[content]->isChecked()) continue;
        // The content values are combined as bits here and serve as the keys of both maps, so each
        // bit in contents has its file name and type. The number does not change within the loop,
        // so all files of one save share it.
        info.contents |= content;
        info.fileNames[content] = fileName(content);
        info.fileTypes[content] = fileType(content);
    }
    info.useRadialDistances = m_radialDistances->isChecked();
    info.invertZAxis = m_invertZAxis->isChecked();
    // A request nobody answers counts as written.
    m_lastOutcome = SaveOutcome::AllFiles;
    // The outcome counts only if noteSaveOutcome is called before emit returns, as with a direct
    // connection. A receiver on a queued connection would report after the number has been dealt
    // with below.
    emit saveRequest(info);
    // A save that wrote nothing keeps its number for the next one.
    if (numbered && m_lastOutcome != SaveOutcome::NoFile) {
        // A partly written save moves the number on too, so that the next one does not overwrite
        // its files: 7 becomes 8. At the largest value the box cannot move, so the flag records
        // that the number is spent.
        if (m_sequenceNumber->value() >= kMaxSequenceNumber) {
            m_lastNumberUsed = true;
        } else {
            m_sequenceNumber->setValue(m_sequenceNumber->value() + 1);
        }
    }
}

void SaveDialog::startStopSaveSequence() {
    if (m_sequenceRunning) {
        // The state changes before the signal goes out, so a receiver that calls stopSaveSequence
        // finds nothing running and does not toggle the sequence on again.
        m_sequenceRunning = false;
        m_saveSequenceButton->setText(QStringLiteral("Save Sequence"));
        m_saveSequenceButton->setIcon(saveSequenceIcon());
        emit saveSequenceStop();
    } else {
        m_sequenceRunning = true;
        m_saveSequenceButton->setText(QStringLiteral("Stop"));
        m_saveSequenceButton->setIcon(
            viewerIcon(QStringLiteral(":/presentationlayer/Resources/media-playback-stop.png")));
        // Without the number each step would get the same file names and overwrite the step
        // before.
        m_appendNumber->setChecked(true);
        // Emitted last, so that a receiver which triggers the first save at once finds the
        // sequence running and the numbering on.
        emit saveSequenceStart();
    }
}

// startStopSaveSequence is a toggle, so the check is needed: without it, a stop while idle would
// start a sequence.
void SaveDialog::stopSaveSequence() {
    if (m_sequenceRunning) startStopSaveSequence();
}

// Meant to be called while save is emitting saveRequest. An incomplete outcome then emits
// saveSequenceStop from inside that signal, before save has moved the number on.
void SaveDialog::noteSaveOutcome(SaveOutcome outcome) {
    m_lastOutcome = outcome;
    // The next frames would fail alike, each with a report of its own, and a data set that
    // misses files is of no use as a step of the sequence.
    if (outcome != SaveOutcome::AllFiles) stopSaveSequence();
}

// Does nothing while no sequence runs. Each step reads the widgets anew, so a choice changed
// during a sequence takes effect with the next step.
void SaveDialog::triggerSavingDataSetInSequence() {
    if (m_sequenceRunning) save();
}

void SaveDialog::openFolderSearchDialog() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose Folder"), m_folder->text(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty text, and the present folder is kept.
    if (!folder.isEmpty()) m_folder->setText(folder);
}

void SaveDialog::showEvent(QShowEvent* event) {
    QSettings settings;
    settings.beginGroup(kGroup);
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    // Until a geometry has been stored, the size set in buildForm applies. Restoring comes before
    // the base class handles the event, as that may still adjust the dialog's position.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    QDialog::showEvent(event);
}

void SaveDialog::closeEvent(QCloseEvent* event) {
    // A sequence must not run on while its stop button is out of sight, so it ends with the
    // dialog.
    stopSaveSequence();
    QSettings settings;
    settings.beginGroup(kGroup);
    // Stored at each close and not in writeSettings, so that showing the same dialog again finds
    // its last place and size.
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    QDialog::closeEvent(event);
}
