#pragma once
// The save dialog: a non-modal tool window in which the user chooses the contents of a data
// set to save, the file type of each, the folder, the parts of the file names and the
// numbering. "Save" emits one request; "Save Sequence" saves every frame the serializer
// announces until stopped. All choices persist in the settings group "SaveDialog", read at
// construction and written at destruction. GUI thread only.
//
// A file name is "<folder>/<base>[<sep><number>]<sep><infix><extension>"; the base keeps its
// placeholders ("{ModelName}", "{SerialNumber}") for the serializer to fill in. Separator,
// infixes and number width come from the settings only; one that does not fit in a file name
// falls back to its default with a warning. The number advances after a save that wrote
// something; a numbered save never reuses the last number: at the largest number the dialog
// stops with a warning instead of overwriting the files written with it. A sequence ends at
// its first save that did not write every file asked for.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "datalayer/DataPersistence.h"
#include "datalayer/FileSaveInfo.h"

class SaveDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxSequenceNumber = 99999;

    // What a save wrote of the files it was asked for.
    enum class SaveOutcome { AllFiles, SomeFiles, NoFile };

    explicit SaveDialog(QWidget* parent = nullptr);
    ~SaveDialog() override;

    [[nodiscard]] QCheckBox* checkBox(int content) const { return m_checkBoxes.value(content); }
    [[nodiscard]] QComboBox* comboBox(int content) const { return m_comboBoxes.value(content); }
    [[nodiscard]] int fileType(int content) const;
    [[nodiscard]] QString fileName(int content) const;
    [[nodiscard]] bool sequenceRunning() const { return m_sequenceRunning; }
    [[nodiscard]] int fieldWidth() const { return m_fieldWidth; }

    // The contents' default file types and infixes.
    [[nodiscard]] static int defaultFileType(int content);
    [[nodiscard]] static QString defaultInfix(int content);

signals:
    void saveRequest(FileSaveInfo info);
    void saveSequenceStart();
    void saveSequenceStop();

public slots:
    void updateUiState();
    void save();
    void startStopSaveSequence();
    void openFolderSearchDialog();
    void triggerSavingDataSetInSequence();
    // Ends a running sequence (nothing when none runs).
    void stopSaveSequence();
    // The answer to the saveRequest just emitted. A save that wrote nothing keeps the number; a
    // save that missed any file ends a running sequence.
    void noteSaveOutcome(SaveOutcome outcome);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void readSettings();
    void writeSettings() const;
    void fitFileNameBase();
    [[nodiscard]] bool anyContentChecked() const;

    QCheckBox* m_radialDistances = nullptr;
    QCheckBox* m_invertZAxis = nullptr;
    QCheckBox* m_appendNumber = nullptr;
    QLineEdit* m_fileNameBase = nullptr;
    QLineEdit* m_folder = nullptr;
    QToolButton* m_folderButton = nullptr;
    QSpinBox* m_sequenceNumber = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_saveSequenceButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QMap<int, QComboBox*> m_comboBoxes;
    QMap<int, QCheckBox*> m_checkBoxes;
    int m_fieldWidth = 4;
    QString m_separator;
    QMap<int, QString> m_infixes;
    bool m_sequenceRunning = false;
    SaveOutcome m_lastOutcome = SaveOutcome::AllFiles;
    // The spin box's number has been used by a save and cannot be raised further.
    bool m_lastNumberUsed = false;
};
