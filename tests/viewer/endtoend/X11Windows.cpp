/*
 * Finds another process's windows through the X server and asks them to close. Both entry points
 * open their own connection, which closes on return, and share one walk over the root window's
 * children that filters by pid, title and map state. One passes an empty visitor and uses just the
 * count; the other passes a visitor that sends the close message.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>
#include <memory>

namespace endtoendtest {
namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr openDisplay() {
    // A null name makes Xlib use the DISPLAY environment variable. On failure the pointer is null,
    // and unique_ptr then skips XCloseDisplay.
    return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

bool hasPid(Display* display, Window window, pid_t pid) {
    // With True the atom is looked up, not created; None means no client has ever interned it, so
    // no window can carry the property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success)
        return false;
    // A missing property still returns Success, with format 0 and no items, hence these checks.
    // Xlib hands back format 32 data as longs, even where long is 64 bits, so the cast must be to
    // unsigned long.
    const bool match = data && format == 32 && items == 1 &&
                       static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return match;
}

bool hasTitle(Display* display, Window window, const char* title) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return false;
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    return match;
}

bool isViewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Calls `visit` for each viewable child of the root window that belongs to `pid` and has
// `title`; the number of them.
int forEachWindow(Display* display, pid_t pid, const char* title,
                  const std::function<void(Window)>& visit) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    int found = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const Window w = children[i];
        if (!hasPid(display, w, pid) || !hasTitle(display, w, title) || !isViewable(display, w))
            continue;
        ++found;
        visit(w);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool showsWindow(pid_t pid, const char* title) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    return forEachWindow(display.get(), pid, title, [](Window) {}) > 0;
}

bool requestClose(pid_t pid, const char* title) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    Display* d = display.get();
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const int sent = forEachWindow(d, pid, title, [&](Window w) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // An empty event mask sends the event to the client that created the window.
        XSendEvent(d, w, False, NoEventMask, &event);
    });
    // Waits until the server has processed the sent events, not until the other program has
    // reacted to them.
    XSync(d, False);
    return sent > 0;
}

}  // namespace endtoendtest
