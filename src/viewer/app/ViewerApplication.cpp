#include "app/ViewerApplication.h"

#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"

bool ViewerApplication::notify(QObject* receiver, QEvent* event) {
    return deliverGuarded([&] { return QApplication::notify(receiver, event); });
}

bool ViewerApplication::deliverGuarded(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        // GenICam, standard and unknown exceptions alike: their text is not written, the
        // user sees nothing and the event loop continues.
        criticalTrace(QStringLiteral("Unexpected error."), logSourceApplication);
    }
    return false;
}
