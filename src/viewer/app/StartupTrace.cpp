/*
 * Joins a message and its source, with translatable labels, into one Qt info line.
 */
#include "app/StartupTrace.h"

#include <QCoreApplication>
#include <QDebug>

void informationTrace(const QString& message, const QString& sourceName) {
    // Without noquote, QDebug would put each QString in quotes and escape its special characters.
    qInfo().nospace().noquote() << QCoreApplication::translate("Trace", " Information") << ": "
                                << message << QCoreApplication::translate("Trace", " Source: ")
                                << sourceName;
}
