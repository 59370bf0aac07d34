#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "clipboard_manager.h"
#include "program_on_private_display.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Manager { kNone, kAnswering, kSilent };

struct EndWithCopiedText {
    const char* name;
    Manager manager;
};

void PrintTo(const EndWithCopiedText& row, std::ostream* out) {
    *out << row.name;
}

class ClipboardAtEnd : public ProgramOnPrivateDisplay, public testing::WithParamInterface<EndWithCopiedText> {};

// The user copies the offline log and closes the window. A manager that answers keeps the text after
// the program has gone; one that never answers, or none at all, does not keep the program from ending
// with 0.
TEST_P(ClipboardAtEnd, ClosingHandsTheCopiedLogToTheClipboardManager) {
    // An empty host is offline at once, with nothing sent anywhere, and adds a line to the log.
    WriteServerList("离线主机=\n");
    ASSERT_NO_FATAL_FAILURE(StartProgramAndWaitForWindow());
    std::optional<ClipboardManager> manager;
    if (GetParam().manager != Manager::kNone) {
        manager.emplace(GetParam().manager == Manager::kAnswering);
        ASSERT_TRUE(manager->Running()) << "the test's clipboard manager did not start";
    }
    display_->Click(window_, kButton1X, kButton1Y);

    // The first poll comes 3 s after Start; until its line is in the log there is nothing to copy.
    Keyboard keyboard;
    const auto deadline = Clock::now() + 60s;
    while (!keyboard.ClipboardOwned() && Clock::now() < deadline) {
        display_->Click(window_, kEdit2X, kEdit2Y);
        keyboard.Control("a");
        keyboard.Control("c");
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(keyboard.ClipboardOwned()) << "nothing was copied from the log; the program said: " << ProgramErrors();

    display_->RequestClose(window_);
    const auto closed = Clock::now();
    EXPECT_EQ(program_->WaitForExit(60s), 0) << "signal " << program_->Signal() << "; " << ProgramErrors();
    RecordProperty(
        "exit_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()));

    if (GetParam().manager != Manager::kNone) {
        EXPECT_TRUE(manager->Asked()) << "the program never asked the manager to save the clipboard";
    }
    if (GetParam().manager == Manager::kAnswering) {
        const std::optional<std::string> saved = manager->Saved();
        ASSERT_TRUE(saved.has_value()) << "the manager got no text";
        EXPECT_NE(saved->find("离线主机  离线"), std::string::npos) << *saved;
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, ClipboardAtEnd,
                         testing::Values(EndWithCopiedText{"AnsweringManager", Manager::kAnswering},
                                         EndWithCopiedText{"SilentManager", Manager::kSilent},
                                         EndWithCopiedText{"NoManager", Manager::kNone}),
                         [](const testing::TestParamInfo<EndWithCopiedText>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::test
