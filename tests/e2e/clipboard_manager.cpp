/*
 * Implements the test's clipboard manager and keyboard over Xlib. ClipboardManager's constructor
 * opens a connection of its own, creates a 1×1 window, interns the atoms and claims
 * CLIPBOARD_MANAGER. It starts the Serve thread only if that claim holds, and Serve handles
 * selection events until the destructor writes a byte into the stop pipe. A SAVE_TARGETS request
 * sets asked_; an answering manager parks it in pending and converts the clipboard into its own
 * window's property, and the SelectionNotify that follows stores the text under the mutex and
 * completes the parked request.
 */
#include "clipboard_manager.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

namespace quorvel::test {

// Owns everything Serve touches; it is destroyed only after the destructor has joined the thread,
// so the pipe and display are closed while nothing uses them.
struct ClipboardManager::Connection {
    explicit Connection(bool answers) : answers(answers), display(XOpenDisplay(nullptr)) {}
    ~Connection() {
        // Either end may still be -1 when pipe() failed or was never reached.
        for (const int end : stop) {
            if (end >= 0) {
                ::close(end);
            }
        }
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // Sends SelectionNotify to the requestor; a property of None tells it the request was refused.
    void Answer(const XSelectionRequestEvent& request, Atom property) const {
        XEvent answer{};
        answer.xselection.type = SelectionNotify;
        answer.xselection.requestor = request.requestor;
        answer.xselection.selection = request.selection;
        answer.xselection.target = request.target;
        answer.xselection.property = property;
        answer.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &answer);
        XFlush(display);
    }

    // The clipboard as fetched into our own window's property, or nothing.
    [[nodiscard]] std::optional<std::string> TakeFetched() const {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> text;
        // Reads and deletes the property in one call. The length is counted in 32-bit units, so at
        // most 4 MiB is read, and only 8-bit data, where items counts bytes, is taken as text.
        if (XGetWindowProperty(display, window, fetched, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &remaining, &data) == Success &&
            data != nullptr && format == 8) {
            text.emplace(reinterpret_cast<char*>(data), items);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return text;
    }

    const bool answers;
    Display* display;
    // The destructor writes to stop[1]; Serve polls stop[0] to learn it must return.
    int stop[2] = {-1, -1};
    Window window = 0;
    Atom manager = None;
    Atom saveTargets = None;
    Atom clipboard = None;
    Atom utf8 = None;
    Atom fetched = None;
    // Holds the one SAVE_TARGETS request waiting for the fetched clipboard; a later request
    // replaces it.
    std::optional<XSelectionRequestEvent> pending;
};

ClipboardManager::ClipboardManager(bool answers) : connection_(std::make_unique<Connection>(answers)) {
    Connection& c = *connection_;
    // Without a display or a pipe no thread starts, and Running() reports false.
    if (c.display == nullptr || ::pipe(c.stop) != 0) {
        return;
    }
    c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
    c.manager = XInternAtom(c.display, "CLIPBOARD_MANAGER", False);
    c.saveTargets = XInternAtom(c.display, "SAVE_TARGETS", False);
    c.clipboard = XInternAtom(c.display, "CLIPBOARD", False);
    c.utf8 = XInternAtom(c.display, "UTF8_STRING", False);
    c.fetched = XInternAtom(c.display, "QUORVEL_TEST_FETCHED", False);
    // The XSync round trip lets the server apply the claim before it is checked; another owner
    // could keep it, and then nothing is served.
    XSetSelectionOwner(c.display, c.manager, c.window, CurrentTime);
    XSync(c.display, False);
    if (XGetSelectionOwner(c.display, c.manager) == c.window) {
        thread_ = std::thread([this] { Serve(); });
    }
}

ClipboardManager::~ClipboardManager() {
    if (thread_.joinable()) {
        // Nothing to do if it fails: the pipe is only a wake-up, and a full one wakes the reader anyway.
        (void)!::write(connection_->stop[1], "x", 1);
        thread_.join();
    }
}

std::optional<std::string> ClipboardManager::Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
}

void ClipboardManager::Serve() {
    Connection& c = *connection_;
    for (;;) {
        pollfd ready[] = {{ConnectionNumber(c.display), POLLIN, 0}, {c.stop[0], POLLIN, 0}};
        // poll runs only when Xlib's own queue is empty, since events already read off the socket
        // would not wake it. Serve returns only once the stop pipe is readable; a failed poll
        // falls through to draining events.
        if (XPending(c.display) == 0 && ::poll(ready, 2, -1) >= 0 && (ready[1].revents & POLLIN) != 0) {
            return;
        }
        while (XPending(c.display) > 0) {
            XEvent event;
            XNextEvent(c.display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                // Any other request is refused at once, so its requestor is not left waiting.
                if (request.selection != c.manager || request.target != c.saveTargets) {
                    c.Answer(request, None);
                    continue;
                }
                // Set for a silent manager too, which then never answers and leaves the program
                // without a SelectionNotify.
                asked_ = true;
                if (c.answers) {
                    c.pending = request;
                    // The clipboard owner writes UTF8_STRING into fetched on this window, and its
                    // SelectionNotify arrives later in this loop.
                    XConvertSelection(c.display, c.clipboard, c.utf8, c.fetched, c.window, CurrentTime);
                    XFlush(c.display);
                }
            } else if (event.type == SelectionNotify && event.xselection.requestor == c.window && c.pending) {
                // A failed conversion leaves saved_ unchanged, but the program is still told the
                // save is done.
                if (event.xselection.property != None) {
                    std::optional<std::string> text = c.TakeFetched();
                    std::lock_guard lock(mutex_);
                    saved_ = std::move(text);
                }
                // Saved: the answer's property holds nothing, of type NULL.
                XChangeProperty(c.display, c.pending->requestor, c.pending->property,
                                XInternAtom(c.display, "NULL", False), 32, PropModeReplace, nullptr, 0);
                c.Answer(*c.pending, c.pending->property);
                c.pending.reset();
            }
        }
    }
}

Keyboard::Keyboard() : display_(XOpenDisplay(nullptr)) {}

Keyboard::~Keyboard() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

void Keyboard::Control(const char* keysymName) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) {
        return;
    }
    // Control is pressed before the key and released after it, and XSync makes the server process
    // all four events before returning.
    const KeyCode control = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

bool Keyboard::ClipboardOwned() {
    auto* display = static_cast<Display*>(display_);
    // True once any client owns CLIPBOARD; false when there is no display.
    return display != nullptr && XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) != None;
}

}  // namespace quorvel::test
