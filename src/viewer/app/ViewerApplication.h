#pragma once
// The viewer's application object: QApplication with a last guard against exceptions that
// escape an event handler. Such an exception is written as the critical line "Unexpected
// error." (source "Application"); the event counts as not handled and the program goes on.
#include <QApplication>
#include <functional>

class ViewerApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs one delivery inside the guard; its result, or false when it throws.
    static bool deliverGuarded(const std::function<bool()>& deliver);
};
