/*
 * Answers a repeated question from the settings instead of showing the box. The constructor reads
 * the stored answer once; exec returns it unless it is -1, and otherwise adds the check box and
 * shows the message. done writes the answer when the check box is ticked and the result is one to
 * be remembered, which serves boxes built later with the same id.
 */
#include "widgets/controls/MessageBoxCheckable.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QSettings>

namespace {
const char* const kGroup = "DoNotShowAgain";

int readAnswer(const QString& id) {
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kGroup));
    // -1 means that there is no stored answer, and an empty id gives it too.
    return id.isEmpty() ? -1 : settings.value(id, -1).toInt();
}
}  // namespace

QString MessageBoxCheckable::defaultText() {
    return tr("&Don't show this dialog again");
}

MessageBoxCheckable::MessageBoxCheckable(const QString& id, QWidget* parent)
    : QMessageBox(parent),
      m_id(id),
      m_storedAnswer(readAnswer(id)),
      m_checkBoxText(defaultText()) {}

MessageBoxCheckable::MessageBoxCheckable(const QString& id, Icon icon, const QString& title,
                                         const QString& text, StandardButtons buttons,
                                         QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags),
      m_id(id),
      m_storedAnswer(readAnswer(id)),
      m_checkBoxText(defaultText()) {}

void MessageBoxCheckable::setCheckBoxText(const QString& text) {
    m_checkBoxText = text.isEmpty() ? defaultText() : text;
    if (m_check) m_check->setText(m_checkBoxText);
}

void MessageBoxCheckable::addCheckBox() {
    // Without the grid layout and the button box no check box is added, and done then stores
    // nothing.
    if (m_check || !qobject_cast<QGridLayout*>(layout()) || !findChild<QDialogButtonBox*>()) return;
    m_check = new QCheckBox(m_checkBoxText, this);
    m_check->setMinimumHeight(m_check->height());
    setCheckBox(m_check);
}

int MessageBoxCheckable::exec() {
    if (m_storedAnswer != -1) return m_storedAnswer;
    addCheckBox();
    return QMessageBox::exec();
}

void MessageBoxCheckable::done(int result) {
    // With a non-zero mask the result must be non-zero and lie wholly within it: for Yes|No, Yes
    // is kept and Cancel is not. With a mask of 0 only the result 0 passes. Buttons in
    // m_remembered are kept whatever the mask.
    bool remember = (result & ~m_rememberMask) == 0 && !(result == 0 && m_rememberMask != 0);
    if (!remember) remember = m_remembered.contains(clickedButton());
    if (remember && m_check && m_check->isChecked()) {
        QSettings settings;
        settings.beginGroup(QString::fromLatin1(kGroup));
        settings.setValue(m_id, result);
    }
    QMessageBox::done(result);
}

bool MessageBoxCheckable::reset() {
    if (m_id.isEmpty()) return false;
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kGroup));
    settings.remove(m_id);
    m_storedAnswer = -1;
    return true;
}

bool MessageBoxCheckable::resetAll() {
    QSettings settings;
    // Removes the whole group; boxes already built keep the answer they have read.
    settings.remove(QString::fromLatin1(kGroup));
    return true;
}
