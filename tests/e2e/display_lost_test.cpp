#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "program_on_private_display.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Enough answering loopback hosts that a poll is still going on long after it has begun. They lie in
// 127.85.0.0/16, which other tests leave alone.
constexpr int kServers = 20000;
constexpr int kHostsPerBlock = 254;

std::string FirstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string AnsweringServerList() {
    std::string list;
    for (int i = 0; i < kServers; ++i) {
        list += "host" + std::to_string(i) + "=127.85." + std::to_string(i / kHostsPerBlock) + '.' +
                std::to_string(i % kHostsPerBlock + 1) + '\n';
    }
    return list;
}

// Threads of the process that carry the main thread's name, as poll workers do (std::thread keeps the
// name of the thread that made it). Others look the same, such as a resolver thread of the update
// check that may still be ending, so a poll shows as one that was not there before Start.
std::set<std::string> ThreadsNamedLikeMain(pid_t pid) {
    const fs::path process = "/proc/" + std::to_string(pid);
    const std::string mainName = FirstLine(process / "comm");
    std::set<std::string> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
        if (FirstLine(task.path() / "comm") == mainName) {
            threads.insert(task.path().filename().string());
        }
    }
    return threads;
}

bool NewThreadAmong(const std::set<std::string>& before, const std::set<std::string>& now) {
    return std::any_of(now.begin(), now.end(), [&](const std::string& thread) { return !before.contains(thread); });
}

using DisplayLost = ProgramOnPrivateDisplay;

// With a timeout of 0 a poll worker spends its time in calls to the GUI thread, not asleep in a wait,
// so that the end of the display meets it in the middle of one. The program then ends with the status
// Qt's X11 layer gives exit() and without a crash or a sanitizer's report.
TEST_F(DisplayLost, WhileWorkersPollEndsWithQtsStatusAndNothingElse) {
    WriteServerList(AnsweringServerList());
    ASSERT_NO_FATAL_FAILURE(StartProgramAndWaitForWindow());
    const pid_t pid = program_->Pid();

    display_->Click(window_, kEdit3X, kEdit3Y);
    for (const char* key : {"End", "BackSpace", "BackSpace", "BackSpace", "0"}) {
        display_->PressKey(window_, key);
    }
    const std::set<std::string> beforeStart = ThreadsNamedLikeMain(pid);
    display_->Click(window_, kButton1X, kButton1Y);

    // The first poll begins 3 s after the click and lasts far longer than the wait for it here. Other
    // threads may come and go around the click, so the look for the worker begins after the tick.
    std::this_thread::sleep_for(3500ms);
    const auto deadline = Clock::now() + 60s;
    while (!NewThreadAmong(beforeStart, ThreadsNamedLikeMain(pid)) && program_->Running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(NewThreadAmong(beforeStart, ThreadsNamedLikeMain(pid)))
        << "no poll began; the program said: " << ProgramErrors();
    std::this_thread::sleep_for(500ms);  // well into the stream of calls; any moment of the poll will do
    const bool pollingAtTheEnd = NewThreadAmong(beforeStart, ThreadsNamedLikeMain(pid));

    display_.reset();  // the test's own connection first: Xlib would end this process with the server
    server_.End();

    const std::optional<int> exitCode = program_->WaitForExit(60s);
    const std::string errors = ProgramErrors();
    EXPECT_TRUE(pollingAtTheEnd) << "the poll had ended before the display did";
    ASSERT_TRUE(exitCode.has_value()) << "not ended within 60 s, or ended by signal " << program_->Signal()
                                      << "; the program said: " << errors;
    EXPECT_EQ(*exitCode, 1) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

}  // namespace
}  // namespace quorvel::test
