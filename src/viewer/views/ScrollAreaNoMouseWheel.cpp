/*
 * Marks each wheel event as ignored, so Qt offers it to the parent widget.
 */
#include "views/ScrollAreaNoMouseWheel.h"

#include <QWheelEvent>

void ScrollAreaNoMouseWheel::wheelEvent(QWheelEvent* e) {
    e->ignore();
}
