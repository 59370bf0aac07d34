/*
 * Looks up, waits for and drives the top-level windows of another X client for end-to-end tests,
 * all over the one connection opened by the constructor. The constructor also installs a
 * process-wide error handler that ignores every X error. Finding a window walks the root window's
 * children and keeps the first viewable one whose _NET_WM_NAME matches and, when a pid is given,
 * whose _NET_WM_PID matches. Waiting repeats that search until a deadline. Closing, key presses
 * and clicks send a client message or XTest fake events, then flush so they leave at once.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace quorvel::test {
namespace {

// A text property as bytes, or a 32-bit cardinal as its decimal text; empty when missing.
std::string Property(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string value;
    // Reads up to 1024 items from the start without deleting; a property of another type comes
    // back with no items, so the result stays empty.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType,
                           &format, &items, &remaining, &data) == Success &&
        data != nullptr && items > 0) {
        if (format == 32) {
            // Xlib hands 32-bit items back as an array of long, so the first item is read at that
            // width.
            value = std::to_string(*reinterpret_cast<unsigned long*>(data));
        } else if (format == 8) {
            value.assign(reinterpret_cast<char*>(data), items);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// Windows of the program under test come and go between our requests; Xlib's default handler would
// end the test process over a window that has just vanished.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

// When no display opens, display_ stays null: Connected reports false and the find and wait
// methods return 0.
X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler(IgnoreXError);
}

X11Display::~X11Display() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

std::uint64_t X11Display::FindViewableWindow(const std::string& title) {
    return FindViewableWindow(title, 0);
}

// XQueryTree lists the children bottom to top in stacking order, and the loop stops at the first
// match, so the lowest matching window wins.
std::uint64_t X11Display::FindViewableWindow(const std::string& title, pid_t pid) {
    if (display_ == nullptr) {
        return 0;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::uint64_t found = 0;
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
                Property(display_, children[i], "_NET_WM_NAME", utf8) == title &&
                (pid == 0 || Property(display_, children[i], "_NET_WM_PID", XA_CARDINAL) == std::to_string(pid))) {
                found = children[i];
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::uint64_t X11Display::WaitForViewableWindow(const std::string& title, std::chrono::milliseconds limit) {
    return WaitForViewableWindow(title, 0, limit);
}

std::uint64_t X11Display::WaitForWindowOfProcess(pid_t pid, const std::string& title, std::chrono::milliseconds limit) {
    return WaitForViewableWindow(title, pid, limit);
}

std::uint64_t X11Display::WaitForViewableWindow(const std::string& title, pid_t pid, std::chrono::milliseconds limit) {
    // With a zero limit the loop body never runs and 0 comes back without a search.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::uint64_t window = FindViewableWindow(title, pid)) {
            return window;
        }
        // Polls every 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

void X11Display::RequestClose(std::uint64_t window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the window with an empty event mask, so it goes only to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void X11Display::PressKey(std::uint64_t window, const char* keysymName) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    // Waits until the server has applied the focus change, so the fake key events land in this
    // window.
    XSync(display_, False);
    const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XFlush(display_);
}

void X11Display::Click(std::uint64_t window, int x, int y) {
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // XTest motion takes root coordinates, so the window-relative point is translated first.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    XFlush(display_);
}

}  // namespace quorvel::test
