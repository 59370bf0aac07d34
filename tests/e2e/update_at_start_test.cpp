#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "child_process.h"
#include "real_program.h"
#include "scratch_folder.h"
#include "stand_in_opener.h"
#include "update/scripted_http_server.h"
#include "x11_windows.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

std::string Reply(const std::string& version, const std::string& address) {
    const std::string body = "<html><!--ver-->" + version + "<!--verend--><!--add-->" + address +
                             "<!--addend--><!--con-->Faster polls\r\nFewer bytes<!--conend--></html>";
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The real program, built to ask a loopback update service, against a service this test plays, with
// a stand-in for the desktop's opener.
class UpdateAtStart : public RealProgramTest {
protected:
    std::unique_ptr<ChildProcess> StartProgram() {
        return std::make_unique<ChildProcess>(QUORVEL_BINARY, "/", opener_.Environment());
    }

    // Waits for the program to end while making sure its main window never appears.
    std::optional<int> ExitWithoutMainWindow(ChildProcess& program) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (program.Running() && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(display_.FindViewableWindow(kMainWindowTitle), 0u) << "the main window was shown";
            std::this_thread::sleep_for(5ms);
        }
        return program.WaitForExit(0ms);
    }

    ScratchFolder scratch_{"e2e"};
    StandInOpener opener_{scratch_.Path()};
};

// A download address as the service sends it, and the one argument the opener must get for it. The
// service is not to be trusted: whatever it puts inside the address must stay one argument and never
// reach a shell, so an address meant to run a command leaves a file behind when it does.
struct DownloadOffer {
    const char* name;
    std::string address;                // "{scratch}" stands for the test's scratch folder
    std::optional<std::string> opened;  // nothing when the program must open nothing
};

void PrintTo(const DownloadOffer& offer, std::ostream* out) {
    *out << offer.name;
}

std::string InScratch(std::string text, const fs::path& scratch) {
    const std::string placeholder = "{scratch}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), scratch.string());
        at += scratch.string().size();
    }
    return text;
}

// A web address travels to the opener in its encoded form (a blank becomes %20), which names the same
// page; only addresses of a web page are handed over at all.
const DownloadOffer kOffers[] = {
    {"PlainAddress", "http://127.0.0.1/q2.zip", "http://127.0.0.1/q2.zip"},
    {"BlankInside", "http://127.0.0.1/new version/q2.zip", "http://127.0.0.1/new%20version/q2.zip"},
    {"SingleQuoteInside", "http://127.0.0.1/it's/q2.zip", "http://127.0.0.1/it's/q2.zip"},
    {"DoubleQuotesInside", "http://127.0.0.1/\"q2\".zip", "http://127.0.0.1/%22q2%22.zip"},
    {"LineBreakInside", "http://127.0.0.1/q2\n.zip", "http://127.0.0.1/q2%0A.zip"},
    {"CommandSubstitution", "http://127.0.0.1/$(touch {scratch}/ran).zip",
     "http://127.0.0.1/$(touch%20{scratch}/ran).zip"},
    {"Backquotes", "http://127.0.0.1/`touch {scratch}/ran`.zip", "http://127.0.0.1/%60touch%20{scratch}/ran%60.zip"},
    {"CommandAfterSemicolon", "http://127.0.0.1/q2.zip;touch {scratch}/ran",
     "http://127.0.0.1/q2.zip;touch%20{scratch}/ran"},
    {"AllAtOnce", "http://127.0.0.1/a' \"b\n$(touch {scratch}/ran)\"",
     "http://127.0.0.1/a'%20%22b%0A$(touch%20{scratch}/ran)%22"},
    {"CommandInsteadOfAnAddress", "$(touch {scratch}/ran)", std::nullopt},
};

class AcceptedOffer : public UpdateAtStart, public testing::WithParamInterface<DownloadOffer> {};

TEST_P(AcceptedOffer, OpensTheDownloadAsOneArgumentAndEndsWithZeroBeforeTheWindowShows) {
    const DownloadOffer& offer = GetParam();
    const std::string address = InScratch(offer.address, scratch_.Path());
    ScriptedHttpServer service([&](const std::string&) { return ScriptedReply{Reply("2.0.0.0", address)}; },
                               service_.host, service_.port);
    ASSERT_TRUE(service.Listening());
    auto program = StartProgram();
    const auto box = display_.WaitForViewableWindow("在线更新:", 10s);
    ASSERT_NE(box, 0u) << "the offer never appeared";
    EXPECT_EQ(display_.FindViewableWindow(kMainWindowTitle), 0u);
    display_.PressKey(box, "Return");  // Yes is the default button
    EXPECT_EQ(ExitWithoutMainWindow(*program), 0);
    if (offer.opened) {
        EXPECT_THAT(opener_.CallsWithin(5s), ElementsAre(ElementsAre(InScratch(*offer.opened, scratch_.Path()))));
    } else {
        EXPECT_THAT(opener_.CallsAfterSettling(), IsEmpty());
    }
    EXPECT_FALSE(fs::exists(scratch_ / "ran")) << "a command in the address was run";
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(RequestTarget(service.Requests()[0]), "/client/api.asp?code=10024");
}

INSTANTIATE_TEST_SUITE_P(DownloadAddress, AcceptedOffer, testing::ValuesIn(kOffers),
                         [](const testing::TestParamInfo<DownloadOffer>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(UpdateAtStart, ServiceErrorOpensTheHomePageAndEndsWithZero) {
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{Reply("Error", "")}; }, service_.host,
                               service_.port);
    ASSERT_TRUE(service.Listening());
    auto program = StartProgram();
    const auto box = display_.WaitForViewableWindow("消息", 10s);
    ASSERT_NE(box, 0u) << "the error box never appeared";
    display_.RequestClose(box);
    EXPECT_EQ(ExitWithoutMainWindow(*program), 0);
    EXPECT_THAT(opener_.CallsWithin(5s), ElementsAre(ElementsAre(std::string(build::kHomePage))));
}

TEST_F(UpdateAtStart, DeclinedOfferLetsTheProgramRunOn) {
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{Reply("0.9", "http://127.0.0.1/old")}; },
                               service_.host, service_.port);
    ASSERT_TRUE(service.Listening());
    auto program = StartProgram();
    const auto offer = display_.WaitForViewableWindow("在线更新:", 10s);
    ASSERT_NE(offer, 0u);
    display_.PressKey(offer, "Escape");  // Escape means No
    const auto window = display_.WaitForViewableWindow(kMainWindowTitle, 10s);
    ASSERT_NE(window, 0u);
    display_.RequestClose(window);
    EXPECT_EQ(program->WaitForExit(5s), 0);
    EXPECT_THAT(opener_.CallsAfterSettling(), IsEmpty());
}

// The request is under way before the program chooses its font: fontconfig's set-up and Qt's font
// database are work the window's build needs anyway, and done ahead of the request they held it back by
// as much, and then the built window waited for the reply. Here fontconfig's configuration file is a
// pipe that this test writes only once the request has come, so a program that chose its font first
// would sit on the pipe and never ask.
TEST_F(UpdateAtStart, AsksBeforeChoosingItsFont) {
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{"HTTP/1.0 404 Not Found\r\n\r\n"}; },
                               service_.host, service_.port);
    ASSERT_TRUE(service.Listening());
    const fs::path config = scratch_ / "fonts.conf";
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    std::vector<std::string> environment = opener_.Environment();
    environment.push_back("FONTCONFIG_FILE=" + config.string());
    ChildProcess program(QUORVEL_BINARY, "/", environment);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service.Requests().empty() && program.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(service.Requests().size(), 1u) << "no request while the font configuration could not be read";

    // Either way the program gets the system's configuration once it opens the pipe, and goes on.
    const std::string text =
        "<?xml version=\"1.0\"?>\n<fontconfig><include ignore_missing=\"yes\">"
        "/etc/fonts/fonts.conf</include></fontconfig>\n";
    deadline = std::chrono::steady_clock::now() + 10s;
    int writer = -1;
    while ((writer = open(config.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && program.Running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(writer, 0) << "the program never read its font configuration";
    EXPECT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(writer);
    const auto window = display_.WaitForViewableWindow(kMainWindowTitle, 10s);
    ASSERT_NE(window, 0u);
    display_.RequestClose(window);
    EXPECT_EQ(program.WaitForExit(5s), 0);
}

}  // namespace
}  // namespace quorvel::test
