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

    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '.');  // a case of a table names its row after a slash
    listPath_ = fs::canonical(QUORVEL_BINARY).parent_path() / "server.txt";
    launcherPath_ = fs::path(QUORVEL_TEST_OUTPUT) / (test + ".launcher");
    errorsPath_ = fs::path(QUORVEL_TEST_OUTPUT) / (test + ".stderr");
    WriteScript(launcherPath_, "exec \"$QUORVEL_PROGRAM\" 2>\"$QUORVEL_ERRORS\"\n");
}

void ProgramOnPrivateDisplay::TearDown() {
    program_.reset();
    // The test's own connection goes first: Xlib would end this process when the server does.
    display_.reset();
    server_.End();
    std::error_code ignored;
    if (!listPath_.empty()) {
        fs::remove(listPath_, ignored);
    }
    fs::remove(launcherPath_, ignored);
}

void ProgramOnPrivateDisplay::WriteServerList(const std::string& utf8Lines) {
    std::ofstream list(listPath_, std::ios::binary | std::ios::trunc);
    std::istringstream lines(utf8Lines);
    std::string line;
    for (bool first = true; std::getline(lines, line); first = false) {
        list << (first ? "" : "\r\n") << Utf8ToGbk(line);
    }
}

void ProgramOnPrivateDisplay::StartProgramAndWaitForWindow() {
    program_.emplace(
        launcherPath_.string(), "/",
        std::vector<std::string>{"DISPLAY=" + server_.Name(), std::string("QUORVEL_PROGRAM=") + QUORVEL_BINARY,
                                 "QUORVEL_ERRORS=" + errorsPath_.string()});
    window_ = display_->WaitForViewableWindow(kCaption, 30s);
    ASSERT_NE(window_, 0u) << "the window never appeared; the program said: " << ProgramErrors();
}

std::string ProgramOnPrivateDisplay::ProgramErrors() const {
    std::ifstream errors(errorsPath_);
    return {std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
}

}  // namespace quorvel::test
