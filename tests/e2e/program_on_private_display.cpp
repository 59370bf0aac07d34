/*
 * Prepares each test on its own Xvfb. SetUp skips the test where the update service is not on
 * loopback or Xvfb did not start, points DISPLAY at the private server and connects to it, and
 * writes a launcher that runs the program with its standard error sent to a scratch file. Tests
 * then write the server list and start the program. TearDown ends the program first, then the
 * test's connection, then the server.
 */
#include "program_on_private_display.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/gbk.h"
#include "program_watch.h"
#include "real_program.h"

namespace quorvel::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void ProgramOnPrivateDisplay::SetUp() {
    if (!BuiltInLoopbackService()) {
        GTEST_SKIP() << "built with a non-loopback update service; tests never contact it";
    }
    if (!server_.Running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    ASSERT_TRUE(fs::exists(QUORVEL_BINARY));
    ::setenv("DISPLAY", server_.Name().c_str(), 1);
    display_.emplace();
    ASSERT_TRUE(display_->Connected()) << "cannot reach the private X server " << server_.Name();
    WriteScript(scratch_ / "launcher", "exec \"$QUORVEL_PROGRAM\" 2>\"$QUORVEL_ERRORS\"\n");
}

void ProgramOnPrivateDisplay::TearDown() {
    program_.reset();
    // The test's own connection goes first: Xlib would end this process when the server does.
    display_.reset();
    server_.End();
}

void ProgramOnPrivateDisplay::WriteServerList(const std::string& utf8Lines) {
    std::istringstream lines(utf8Lines);
    std::string gbkText;
    std::string line;
    // Lines are joined with CR LF and get no line ending after the last one; for example, "a\nb\n"
    // becomes "a\r\nb" in GBK.
    for (bool first = true; std::getline(lines, line); first = false) {
        gbkText += (first ? "" : "\r\n") + Utf8ToGbk(line);
    }
    serverList_.Write(gbkText);
}

void ProgramOnPrivateDisplay::StartProgramAndWaitForWindow() {
    program_.emplace(
        (scratch_ / "launcher").string(), "/",
        std::vector<std::string>{"DISPLAY=" + server_.Name(), std::string("QUORVEL_PROGRAM=") + QUORVEL_BINARY,
                                 "QUORVEL_ERRORS=" + (scratch_ / "stderr").string()});
    window_ = display_->WaitForViewableWindow(kMainWindowTitle, 30s);
    ASSERT_NE(window_, 0u) << "the window never appeared; the program said: " << ProgramErrors();
}

std::string ProgramOnPrivateDisplay::ProgramErrors() const {
    std::ifstream errors(scratch_ / "stderr");
    return {std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
}

}  // namespace quorvel::test
