#pragma once
// The X server's view of another program's windows, as a window manager sees them: the
// top-level window a process shows, and the close request a window manager sends when the
// user clicks the close button. Kept apart from Qt and the camera headers, whose names the
// X11 headers' macros would clash with.
#include <sys/types.h>

namespace endtoendtest {

// True when a viewable top-level window of process `pid` (_NET_WM_PID) has the title `title`.
[[nodiscard]] bool showsWindow(pid_t pid, const char* title);

// Sends WM_DELETE_WINDOW to every viewable top-level window of process `pid` with the title
// `title`; false when there is none.
[[nodiscard]] bool requestClose(pid_t pid, const char* title);

}  // namespace endtoendtest
