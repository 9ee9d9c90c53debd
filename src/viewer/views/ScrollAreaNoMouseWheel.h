#pragma once
// A scroll area that leaves the mouse wheel to its parent.
#include <QScrollArea>

class ScrollAreaNoMouseWheel : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* e) override;
};
