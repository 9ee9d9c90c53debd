#include "datalayer/CriticalTrace.h"

#include <QCoreApplication>
#include <QDebug>

void criticalTrace(const QString& message, const QString& sourceName) {
    qCritical().nospace() << qPrintable(QCoreApplication::translate("Trace", " Critical")) << ": "
                          << message
                          << qPrintable(QCoreApplication::translate("Trace", " Source: "))
                          << qPrintable(sourceName);
}
