#pragma once
// Levels of the viewer's message log.
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace LumenViewer {

enum LogLevel {
    Debug = 16,
    Info = 32,
    Information = 64,
    Warning = 128,
    Error = 256,
    Critical = 512,
};

// "Debug", "Information", "Warning", "Error", "Critical"; "NONE" for other values.
[[nodiscard]] QString logLevelText(LogLevel level);
// "Debug", "Info", "Warning", "Error", "Critical"; "NONE" for other values.
[[nodiscard]] QString logLevelShortText(LogLevel level);
// The Qt message type an entry of the level is echoed as (debug for other values).
[[nodiscard]] QtMsgType logLevelMessageType(LogLevel level);

}  // namespace LumenViewer

Q_DECLARE_METATYPE(LumenViewer::LogLevel)
