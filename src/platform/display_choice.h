#pragma once

#include <functional>
#include <string>

namespace quorvel {

// What decides where the window can open, read before the GUI toolkit starts.
struct DisplayEnvironment {
    std::string qtPlatform;           // QT_QPA_PLATFORM: the user's own choice of Qt platform when not empty
    std::string x11Display;           // DISPLAY
    std::string waylandDisplay;       // WAYLAND_DISPLAY
    bool qtWaylandInstalled = false;  // Qt's Wayland platform plugin (Debian: qt6-wayland) is present
};

// Whether the X server a DISPLAY value names accepts this process as a client.
using X11DisplayCheck = std::function<bool(const std::string& display)>;

struct DisplayChoice {
    // The Qt platform to ask for ("xcb", "wayland"), or empty to leave Qt's own choice standing.
    std::string qtPlatform;
    // Empty when the window can be tried; otherwise no display can be opened, and this says why in a
    // few words fit to follow "no display could be opened: ".
    std::string noDisplay;
};

// Prefers X whenever an X server answers, XWayland included: Qt's Wayland platform cannot place a
// top-level window, so the window would come up wherever the compositor puts it rather than centred.
// A platform the user chose always stands; only for a chosen "xcb" does the X server get checked, to
// say plainly that it is missing instead of letting Qt abort. The X check runs only when needed.
// Scaled outputs do not change the choice: whether the compositor stretches XWayland's picture (blurred)
// or lets X programs draw at the output's scale (sharp) is its own setting, which neither the X server
// nor the outputs' scale reveals.
[[nodiscard]] DisplayChoice ChooseDisplay(const DisplayEnvironment& environment,
                                          const X11DisplayCheck& canOpenX11Display);

// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY of this process; qtWaylandInstalled is left false for
// the caller, who knows where Qt keeps its plugins.
[[nodiscard]] DisplayEnvironment ProcessDisplayEnvironment();

// Opens and at once closes a connection to the X server the way Qt's xcb platform does, through
// libxcb: the same reading of DISPLAY (":1", "unix:1", "host:1.0", abstract sockets) and the same
// XAUTHORITY cookie, so a yes here means Qt's own connection will be accepted.
[[nodiscard]] bool CanOpenX11Display(const std::string& display);

}  // namespace quorvel
