/*
 * Defines the shared source names once, so that entries from different units carry identical text.
 */
#include "logging/LogSources.h"

#include <QCoreApplication>

// Translations are looked up under the context "LogSource"; static initialisers in other units
// must not read these strings, whose initialisation order is unspecified.
#define LOG_SOURCE(text) QCoreApplication::translate("LogSource", text)

const QString logSource2DView = LOG_SOURCE("2D View");
const QString logSource3DView = LOG_SOURCE("3D View");
const QString logSourceApplication = LOG_SOURCE("Application");
const QString logSourceCamera = LOG_SOURCE("Camera");
const QString logSourceDeviceEnumerator = LOG_SOURCE("Device Enumerator");
const QString logSourceFileIO = LOG_SOURCE("File IO");
const QString logSourceOpenGL = LOG_SOURCE("OpenGL");
