#pragma once
// A message box the user can ask not to show again: the answer is kept per box id in the
// settings group "DoNotShowAgain" and returned by later exec() calls without showing.
#include <QList>
#include <QMessageBox>

class QAbstractButton;

class MessageBoxCheckable : public QMessageBox {
    Q_OBJECT
public:
    MessageBoxCheckable(const QString& id, QWidget* parent = nullptr);
    MessageBoxCheckable(const QString& id, Icon icon, const QString& title, const QString& text,
                        StandardButtons buttons = NoButton, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    void setCheckBoxText(const QString& text);
    [[nodiscard]] QString checkBoxText() const { return m_checkBoxText; }
    [[nodiscard]] int rememberMask() const { return m_rememberMask; }
    void setRememberMask(int mask) { m_rememberMask = mask; }
    void addRememberedButton(QAbstractButton* button) { m_remembered.append(button); }
    [[nodiscard]] int storedAnswer() const { return m_storedAnswer; }

public slots:
    int exec() override;
    void done(int result) override;
    bool reset();
    static bool resetAll();

private:
    void addCheckBox();
    [[nodiscard]] static QString defaultText();

    QCheckBox* m_check = nullptr;
    QString m_id;
    int m_storedAnswer = -1;
    int m_rememberMask = 0;
    QString m_checkBoxText;
    QList<QAbstractButton*> m_remembered;
};
