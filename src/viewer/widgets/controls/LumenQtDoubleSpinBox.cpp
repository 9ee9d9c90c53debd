/*
 * Formats the shown number without trailing zeros and handles Escape, Return and Enter after the
 * base class has seen the key.
 */
#include "widgets/controls/LumenQtDoubleSpinBox.h"

#include <QKeyEvent>

#include "base/NumberFormat.h"

QString LumenQtDoubleSpinBox::textFromValue(double value) const {
    return formatNumber(value, decimals(), nfStripTrailingZeros, locale());
}

void LumenQtDoubleSpinBox::keyPressEvent(QKeyEvent* event) {
    QAbstractSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // A made-up Ctrl+Z makes the line edit inside undo the typing.
        QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QAbstractSpinBox::keyPressEvent(&undo);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
    }
}
