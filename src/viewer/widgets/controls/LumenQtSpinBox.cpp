/*
 * Marks a page key before the base class handles it, so that stepBy can swap the base's step count
 * for the page step.
 */
#include "widgets/controls/LumenQtSpinBox.h"

#include <QKeyEvent>

void LumenQtSpinBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) m_pageKey = true;
    QAbstractSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QAbstractSpinBox::keyPressEvent(&undo);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
    }
}

void LumenQtSpinBox::stepBy(int steps) {
    if (m_pageKey) {
        m_pageKey = false;
        // The base passes +-10 for page keys and only the sign is kept: -10 with a page step of 25
        // becomes -25.
        steps = steps < 0 ? -m_pageStep : m_pageStep;
    }
    QAbstractSpinBox::stepBy(steps);
    emit editingFinished();
}
