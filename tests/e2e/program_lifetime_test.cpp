/*
 * Starts the real program with "/" as its working directory and waits for its main window. It
 * checks that the program moved into the directory holding its binary, saves a screenshot when the
 * grab succeeds, and expects a close request to end the program with code 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_config.h"
#include "child_process.h"
#include "real_program.h"
#include "x11_windows.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the real program on the X server in DISPLAY (scripts/test provides Xvfb).
class RealProgram : public RealProgramTest {
protected:
    static std::string CurrentDirectoryOf(pid_t pid) {
        // The kernel's cwd link shows the directory the process really runs in; read_symlink
        // throws when the process is gone.
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string();
    }
};

TEST_F(RealProgram, StartedElsewhereItWorksInItsOwnDirectoryAndClosingEndsWithZero) {
    ChildProcess program(QUORVEL_BINARY, "/");
    const auto window = display_.WaitForViewableWindow(kMainWindowTitle, 10s);
    ASSERT_NE(window, 0u) << "the window never appeared";
    EXPECT_EQ(CurrentDirectoryOf(program.Pid()), fs::canonical(QUORVEL_BINARY).parent_path().string());

    const std::string shot = std::string(QUORVEL_TEST_OUTPUT) + "/main-window.png";
    // The path is single-quoted for the shell and import's errors are discarded, so a failed grab
    // only leaves the property unrecorded.
    const std::string grab = "import -window " + std::to_string(window) + " '" + shot + "' 2>/dev/null";
    if (std::system(grab.c_str()) == 0) {
        RecordProperty("screenshot", shot);
    }

    display_.RequestClose(window);
    EXPECT_EQ(program.WaitForExit(5s), 0);
}

}  // namespace
}  // namespace quorvel::test
