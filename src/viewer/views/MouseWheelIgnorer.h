#pragma once
// Marks every wheel event of the widget it filters as ignored and lets it through, so the
// wheel reaches the view around it (which zooms) instead of scrolling.
#include <QObject>
#include <QWidget>

class MouseWheelIgnorer : public QObject {
    Q_OBJECT
public:
    explicit MouseWheelIgnorer(QWidget* viewer, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_viewer;
};
