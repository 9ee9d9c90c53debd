#pragma once
// The start-up probe of the desktop OpenGL driver. It creates a context in Qt's default
// (compatibility) format on an offscreen surface and reads GL_VERSION from it; looking up an
// entry point proves nothing under GLX, which answers for any name. Needs the application
// object; runs in the GUI thread.
#include <optional>

#include "app/RendererChoice.h"

class OpenGLVersionTester {
public:
    // The version of a context the driver creates, or nothing when it creates none.
    [[nodiscard]] static std::optional<GLVersion> desktopGLVersion();
    // True when that version is 2.0 or newer.
    [[nodiscard]] static bool testDesktopGLVersion();
};
