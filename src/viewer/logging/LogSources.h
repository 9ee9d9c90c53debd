#pragma once
// The "Source" names of message-log entries, shared by every unit of the viewer.
#include <QString>

extern const QString logSource2DView;            // "2D View"
extern const QString logSource3DView;            // "3D View"
extern const QString logSourceApplication;       // "Application"
extern const QString logSourceCamera;            // "Camera"
extern const QString logSourceDeviceEnumerator;  // "Device Enumerator"
extern const QString logSourceFileIO;            // "File IO"
extern const QString logSourceOpenGL;            // "OpenGL"
