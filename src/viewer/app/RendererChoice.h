#pragma once
// Which OpenGL the viewer renders with, decided before any window exists. Software rendering
// (Mesa's llvmpipe through LIBGL_ALWAYS_SOFTWARE=1) is chosen by the "--openglsw" switch or
// when the environment already asks for it; then the desktop driver is not probed. Otherwise
// the probe's OpenGL version decides: 2.0 or newer is usable, anything else (or no context at
// all) is not. The decision is a pure function so that every combination is testable.
#include <QString>
#include <QStringList>
#include <optional>

struct GLVersion {
    int major = 0;
    int minor = 0;
    friend bool operator==(const GLVersion&, const GLVersion&) = default;
};

enum class RendererChoice { Software, Desktop, Unusable };

// True when an argument after the program name equals "--openglsw" ignoring case, or when
// libglAlwaysSoftware (the value of LIBGL_ALWAYS_SOFTWARE) is a true value as Mesa reads it.
[[nodiscard]] bool softwareRendererRequested(const QStringList& argumentsAfterProgram,
                                             const QString& libglAlwaysSoftware);

// probed: the desktop driver's version, or nothing when the probe did not run or found no
// context.
[[nodiscard]] RendererChoice decideRenderer(const QStringList& argumentsAfterProgram,
                                            const QString& libglAlwaysSoftware,
                                            const std::optional<GLVersion>& probed);

// "major.minor[.release][ vendor text]" as GL_VERSION gives it; nothing without a "." or
// without a number before it.
[[nodiscard]] std::optional<GLVersion> parseGLVersion(const char* versionText);
