#pragma once
// The steps of the viewer's start-up and shut-down that main strings together.
#include <QPalette>
#include <QString>

// Registers and unregisters the compiled-in icons of the presentation layer.
[[nodiscard]] bool initApplicationResources();
void cleanupApplication();

// The dark palette of the viewer.
[[nodiscard]] QPalette viewerPalette();

// A start-up failure: the critical message box (no parent, "Critical Error", Ok) and the same
// text on standard error. On the offscreen platform no one can answer a box, so none is shown
// there and the text goes to standard error only.
void showStartupError(const QString& message);

// The message when the desktop OpenGL driver is unusable.
[[nodiscard]] QString openGLVersionMessage();
