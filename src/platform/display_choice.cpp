#include "platform/display_choice.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace quorvel {
namespace {

constexpr std::string_view kX11Platform = "xcb";
constexpr std::string_view kWaylandPlatform = "wayland";

// Qt reads QT_QPA_PLATFORM as "name:option:option", or several such entries separated by ';' to try
// in turn. Only a lone "xcb" entry leaves nothing else for Qt to fall back on.
bool ChoosesOnlyX11(std::string_view qtPlatform) {
    return qtPlatform.find(';') == std::string_view::npos && qtPlatform.substr(0, qtPlatform.find(':')) == kX11Platform;
}

// The values come from the environment and end up in a one-line message: no control bytes.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char byte : text) {
        quoted += static_cast<unsigned char>(byte) < 0x20 ? '?' : byte;
    }
    return quoted + "\"";
}

std::string X11Failure(const std::string& x11Display) {
    return x11Display.empty() ? "DISPLAY is not set" : "cannot connect to the X display " + Quoted(x11Display);
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplayEnvironment& environment, const X11DisplayCheck& canOpenX11Display) {
    const bool userChose = !environment.qtPlatform.empty();
    if (userChose && !ChoosesOnlyX11(environment.qtPlatform)) {
        return {};
    }
    if (!environment.x11Display.empty() && canOpenX11Display(environment.x11Display)) {
        return {userChose ? "" : std::string(kX11Platform), ""};
    }
    if (userChose) {
        return {"", X11Failure(environment.x11Display) + " (QT_QPA_PLATFORM=" + Quoted(environment.qtPlatform) + ")"};
    }
    if (environment.waylandDisplay.empty()) {
        return {"", environment.x11Display.empty()
                        ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                        : X11Failure(environment.x11Display) + " and WAYLAND_DISPLAY is not set"};
    }
    // Named outright: left to itself Qt keeps to X on GNOME even when X is not there.
    if (environment.qtWaylandInstalled) {
        return {std::string(kWaylandPlatform), ""};
    }
    return {"", X11Failure(environment.x11Display) + ", and for the Wayland display " +
                    Quoted(environment.waylandDisplay) + " Qt's Wayland platform (package qt6-wayland) is missing"};
}

DisplayEnvironment ProcessDisplayEnvironment() {
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")};
}

bool CanOpenX11Display(const std::string& display) {
    if (display.empty()) {
        return false;  // libxcb would fall back to the DISPLAY of the process
    }
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees the connection object of a failed attempt
    return opened;
}

}  // namespace quorvel
