#include "platform/display_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace quorvel {
namespace {

struct ChoiceCase {
    const char* name;
    DisplayEnvironment environment;
    std::set<std::string> answeringX11Displays;
    bool asksX11;
    std::string qtPlatform;
    std::string noDisplay;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) {
    *out << row.name;
}

class DisplayChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(DisplayChoiceTest, FollowsTheEnvironment) {
    const ChoiceCase& row = GetParam();
    bool asked = false;
    const DisplayChoice choice = ChooseDisplay(row.environment, [&](const std::string& display) {
        asked = true;
        EXPECT_EQ(display, row.environment.x11Display);
        return row.answeringX11Displays.contains(display);
    });
    EXPECT_EQ(choice.qtPlatform, row.qtPlatform);
    EXPECT_EQ(choice.noDisplay, row.noDisplay);
    EXPECT_EQ(asked, row.asksX11) << "whether the X server was asked";
}

// Fields of DisplayEnvironment: QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, Qt's Wayland plugin installed.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayChoiceTest,
    testing::Values(
        ChoiceCase{"X11Session", {"", ":0", "", false}, {":0"}, true, "xcb", ""},
        // Qt's Wayland platform ignores the window's position; XWayland keeps it centred.
        ChoiceCase{"WaylandSessionWithXWayland", {"", ":0", "wayland-0", true}, {":0"}, true, "xcb", ""},
        ChoiceCase{"ForwardedOverSsh", {"", "localhost:10.0", "", false}, {"localhost:10.0"}, true, "xcb", ""},
        ChoiceCase{"PureWayland", {"", "", "wayland-0", true}, {}, false, "wayland", ""},
        ChoiceCase{"WaylandWithXWaylandGone", {"", ":0", "wayland-0", true}, {}, true, "wayland", ""},
        ChoiceCase{"PureWaylandWithoutQtWayland",
                   {"", "", "wayland-0", false},
                   {},
                   false,
                   "",
                   "DISPLAY is not set, and for the Wayland display \"wayland-0\" Qt's Wayland platform (package "
                   "qt6-wayland) is missing"},
        ChoiceCase{"TextConsole", {"", "", "", true}, {}, false, "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        ChoiceCase{"XServerGone",
                   {"", ":99", "", false},
                   {},
                   true,
                   "",
                   "cannot connect to the X display \":99\" and WAYLAND_DISPLAY is not set"},
        ChoiceCase{"ControlBytesStayOnOneLine",
                   {"", ":9\n9", "", false},
                   {},
                   true,
                   "",
                   "cannot connect to the X display \":9?9\" and WAYLAND_DISPLAY is not set"},
        // A platform the user chose stands, even where X would answer, and X is not even asked.
        ChoiceCase{"UserChoseWayland", {"wayland", ":0", "wayland-0", true}, {":0"}, false, "", ""},
        ChoiceCase{"UserChoseOffscreenWithoutDisplay", {"offscreen", "", "", false}, {}, false, "", ""},
        ChoiceCase{"UserChoseAListForQt", {"wayland;xcb", ":99", "", false}, {}, false, "", ""},
        ChoiceCase{"UserChoseXcbPrefixedName", {"xcbfoo", ":99", "", false}, {}, false, "", ""},
        ChoiceCase{"UserChoseXcb", {"xcb", ":0", "wayland-0", true}, {":0"}, true, "", ""},
        // A chosen xcb has nothing to fall back on: say so rather than let Qt abort.
        ChoiceCase{"UserChoseXcbWithXServerGone",
                   {"xcb", ":99", "wayland-0", true},
                   {},
                   true,
                   "",
                   "cannot connect to the X display \":99\" (QT_QPA_PLATFORM=\"xcb\")"},
        ChoiceCase{"UserChoseXcbWithOptionsWithoutDisplay",
                   {"xcb:nograb", "", "", false},
                   {},
                   false,
                   "",
                   "DISPLAY is not set (QT_QPA_PLATFORM=\"xcb:nograb\")"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A display number nothing on this machine serves: no socket and no lock file of an X server.
int FreeDisplayNumber() {
    for (int number = 4242;; ++number) {
        const std::string suffix = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + suffix) &&
            !std::filesystem::exists("/tmp/.X" + suffix + "-lock")) {
            return number;
        }
    }
}

class UnreachableX11DisplayTest : public testing::TestWithParam<std::string> {};

TEST_P(UnreachableX11DisplayTest, CannotBeOpened) {
    const std::string display = GetParam() + std::to_string(FreeDisplayNumber());
    EXPECT_FALSE(CanOpenX11Display(display)) << display;
}

// Local socket, explicit local socket, TCP on loopback, and no display name at all (no colon). No row
// names a host that would need a name lookup.
INSTANTIATE_TEST_SUITE_P(DisplayForms, UnreachableX11DisplayTest,
                         testing::Values(":", "unix:", "127.0.0.1:", "no-colon-"));

TEST(X11DisplayTest, EmptyDisplayIsNotTakenFromTheEnvironment) {
    EXPECT_FALSE(CanOpenX11Display(""));
}

TEST(X11DisplayTest, TheDisplayOfTheTestsCanBeOpened) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        GTEST_SKIP() << "no X display; scripts/test starts Xvfb";
    }
    EXPECT_TRUE(CanOpenX11Display(display));
}

}  // namespace
}  // namespace quorvel
