/*
 * Watches another object's events and turns FocusIn and FocusOut into one signal with a bool.
 */
#pragma once
// Reports focus changes of the spin box it filters.
#include <QEvent>
#include <QObject>

class SpinBoxEventCatcher : public QObject {
    Q_OBJECT
public:
    explicit SpinBoxEventCatcher(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void focusEvent(bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            emit focusEvent(true);
        else if (event->type() == QEvent::FocusOut)
            emit focusEvent(false);
        // The base returns false, so the watched box still handles the event itself; true would
        // swallow it.
        return QObject::eventFilter(watched, event);
    }
};
