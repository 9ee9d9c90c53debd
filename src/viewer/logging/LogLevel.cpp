/*
 * Maps a log level to its display words and to the Qt message type used for echoing. The
 * enumerators are distinct bits but are compared whole, so a combination such as 16 | 32 = 48
 * matches no case and yields "NONE" and the debug type.
 */
#include "logging/LogLevel.h"

namespace LumenViewer {

QString logLevelText(LogLevel level) {
    switch (level) {
        case Debug:
            return QStringLiteral("Debug");
        case Info:
        case Information:
            return QStringLiteral("Information");
        case Warning:
            return QStringLiteral("Warning");
        case Error:
            return QStringLiteral("Error");
        case Critical:
            return QStringLiteral("Critical");
    }
    return QStringLiteral("NONE");
}

QString logLevelShortText(LogLevel level) {
    // The short text differs from the long one only for information.
    return level == Info || level == Information ? QStringLiteral("Info") : logLevelText(level);
}

QtMsgType logLevelMessageType(LogLevel level) {
    switch (level) {
        case Info:
        case Information:
            return QtInfoMsg;
        case Warning:
            return QtWarningMsg;
        // Critical shares the type of Error because QtFatalMsg would make Qt end the program.
        case Error:
        case Critical:
            return QtCriticalMsg;
        case Debug:
            break;
    }
    return QtDebugMsg;
}

}  // namespace LumenViewer
