#include "datalayer/CriticalTrace.h"

#include <QCoreApplication>
#include <QDebug>

void criticalTrace(const QString& message, const QString& sourceName) {
    // The text goes out as it is: the debug stream would put a QString in quotes.
    qCritical().nospace().noquote()
        << QCoreApplication::translate("Trace", " Critical") << ": " << message
        << QCoreApplication::translate("Trace", " Source: ") << sourceName;
}
