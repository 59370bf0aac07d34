// Where the real program opens its window. In a Wayland session it takes X when an X server answers.
// Started where no window can open (a text console, ssh without X forwarding, an X server that has
// gone) it must say so in one line and end through its normal end with exit code 1, not abort inside
// Qt, and must not ask the update service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "build_config.h"
#include "child_process.h"
#include "program_watch.h"
#include "real_program.h"
#include "update/scripted_http_server.h"
#include "x11_windows.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A display number no X server on this machine serves: neither its socket nor its lock file exists.
std::string DisplayOfNoServer() {
    for (int number = 4243;; ++number) {
        const std::string suffix = std::to_string(number);
        if (!fs::exists("/tmp/.X11-unix/X" + suffix) && !fs::exists("/tmp/.X" + suffix + "-lock")) {
            return ":" + suffix;
        }
    }
}

// The display variables the program finds. ChildProcess can add variables but not take them away, so a
// script removes every one the test itself has and sets only these (unset when empty).
struct Surroundings {
    std::string display;         // DISPLAY
    std::string qtPlatform;      // QT_QPA_PLATFORM
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
};

class DisplayAtStart : public testing::Test {
protected:
    void SetUp() override {
        if (!BuiltInLoopbackService()) {
            GTEST_SKIP() << "built with a non-loopback update service; tests never contact it";
        }
        ASSERT_TRUE(fs::exists(QUORVEL_BINARY));
        scratch_ = fs::temp_directory_path() / ("quorvel-display-" + std::to_string(getpid()));
        fs::create_directories(scratch_);
        WriteScript(scratch_ / "start",
                    "unset DISPLAY QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP "
                    "XDG_SESSION_DESKTOP\n"
                    "[ -z \"$TEST_DISPLAY\" ] || export DISPLAY=\"$TEST_DISPLAY\"\n"
                    "[ -z \"$TEST_QT_PLATFORM\" ] || export QT_QPA_PLATFORM=\"$TEST_QT_PLATFORM\"\n"
                    "[ -z \"$TEST_WAYLAND\" ] || export WAYLAND_DISPLAY=\"$TEST_WAYLAND\"\n"
                    "[ -z \"$TEST_SESSION\" ] || export XDG_SESSION_TYPE=\"$TEST_SESSION\"\n"
                    "unset TEST_DISPLAY TEST_QT_PLATFORM TEST_WAYLAND TEST_SESSION\n"
                    "if [ -n \"$TEST_GDB_LOG\" ]; then\n"
                    "  exec gdb -nx -batch -ex 'dprintf quorvel::ProgramExit,\"ProgramExit ran\\n\"' \\\n"
                    "    -ex \"run 2>'$TEST_STDERR'\" -ex 'printf \"exit code %d\\n\", $_exitcode' \\\n"
                    "    --args \"$QUORVEL_PROGRAM\" >\"$TEST_GDB_LOG\" 2>&1\n"
                    "fi\n"
                    "exec \"$QUORVEL_PROGRAM\" 2>\"$TEST_STDERR\"\n");
    }
    void TearDown() override {
        if (!scratch_.empty()) {
            fs::remove_all(scratch_);
        }
    }

    // The real program, or with a gdb log named, the real program under gdb noting each run of ProgramExit.
    std::unique_ptr<ChildProcess> Start(const Surroundings& surroundings, const std::string& gdbLog = "") {
        return std::make_unique<ChildProcess>(
            (scratch_ / "start").string(), "/",
            std::vector<std::string>{
                "QUORVEL_PROGRAM=" + std::string(QUORVEL_BINARY), "TEST_DISPLAY=" + surroundings.display,
                "TEST_QT_PLATFORM=" + surroundings.qtPlatform, "TEST_WAYLAND=" + surroundings.waylandDisplay,
                "TEST_SESSION=" + surroundings.sessionType, "TEST_STDERR=" + (scratch_ / "stderr").string(),
                "TEST_GDB_LOG=" + gdbLog});
    }

    std::string Read(const std::string& name) const {
        std::ifstream file(scratch_ / name);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    fs::path scratch_;
};

// In a Wayland session with XWayland the window goes to X, where its position holds: Qt is never
// pointed at the Wayland display. Here the Wayland display does not exist, so Qt would have said so.
TEST_F(DisplayAtStart, WaylandSessionWithAnXServerOpensTheWindowOnX) {
    X11Display x11;
    if (const std::string reason = ReasonNotToStartTheProgram(x11); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{"HTTP/1.0 404 Not Found\r\n\r\n"}; },
                               BuiltInLoopbackService()->host, BuiltInLoopbackService()->port);
    ASSERT_TRUE(service.Listening()) << "the update service address is taken";

    auto program = Start({std::getenv("DISPLAY"), "", "quorvel-test-no-compositor", "wayland"});
    const auto window = x11.WaitForViewableWindow("Quorvel - Larkmere", 20s);
    ASSERT_NE(window, 0u) << "the window never appeared: " << Read("stderr");
    x11.RequestClose(window);
    EXPECT_EQ(program->WaitForExit(20s), 0);
    const std::string errors = Read("stderr");
    EXPECT_EQ(errors.find("wayland"), std::string::npos) << errors;
}

struct NoDisplayCase {
    const char* name;
    bool displaySet;         // DISPLAY names a display no server serves; otherwise DISPLAY is unset
    const char* qtPlatform;  // QT_QPA_PLATFORM, unset when empty
};

void PrintTo(const NoDisplayCase& row, std::ostream* out) {
    *out << row.name;
}

class NoDisplay : public DisplayAtStart, public testing::WithParamInterface<NoDisplayCase> {
protected:
    std::unique_ptr<ChildProcess> Start(const std::string& gdbLog = "") {
        const NoDisplayCase& row = GetParam();
        return DisplayAtStart::Start({row.displaySet ? DisplayOfNoServer() : "", row.qtPlatform, "", ""}, gdbLog);
    }
};

TEST_P(NoDisplay, SaysSoInOneLineAndEndsWithOneWithoutAskingForUpdates) {
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{"HTTP/1.0 404 Not Found\r\n\r\n"}; },
                               BuiltInLoopbackService()->host, BuiltInLoopbackService()->port);
    ASSERT_TRUE(service.Listening()) << "the update service address is taken";

    auto program = Start();
    const std::optional<int> exitCode = program->WaitForExit(60s);
    EXPECT_EQ(program->Signal(), 0) << "killed by signal " << strsignal(program->Signal());
    EXPECT_EQ(exitCode, 1);

    const std::string errors = Read("stderr");
    EXPECT_TRUE(errors.starts_with("quorvel: no display could be opened: ")) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(errors.ends_with("\n")) << errors;
    EXPECT_TRUE(service.Requests().empty()) << service.Requests().front();
}

TEST_P(NoDisplay, EndsThroughProgramExit) {
    if (!fs::exists("/usr/bin/gdb")) {
        GTEST_SKIP() << "gdb is not installed (scripts/debian-packages lists it)";
    }
    const std::string log = (scratch_ / "gdb.log").string();
    auto gdb = Start(log);
    ASSERT_TRUE(gdb->WaitForExit(120s).has_value()) << "gdb did not finish: " << Read("gdb.log");
    const std::string trace = Read("gdb.log");
    EXPECT_NE(trace.find("ProgramExit ran\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("exit code 1\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("received signal"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Starts, NoDisplay,
                         testing::Values(NoDisplayCase{"DisplayUnset", false, ""},
                                         NoDisplayCase{"DisplayOfNoServer", true, ""},
                                         NoDisplayCase{"UserChoseXcbWithoutServer", true, "xcb"}),
                         [](const testing::TestParamInfo<NoDisplayCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvel::test
