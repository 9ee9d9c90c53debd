/*
 * Marks wheel events for the watched viewer as ignored, yet returns false so that delivery
 * continues.
 */
#include "views/MouseWheelIgnorer.h"

#include <QEvent>

MouseWheelIgnorer::MouseWheelIgnorer(QWidget* viewer, QObject* parent)
    : QObject(parent), m_viewer(viewer) {}

bool MouseWheelIgnorer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewer && event->type() == QEvent::Wheel) event->ignore();
    return false;
}
