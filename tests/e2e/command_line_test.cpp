// The program's options as a user meets them in a terminal: --help and --version answer and end
// without a display, a window or an update request; a wrong option ends with 2 and one line naming it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "real_program.h"
#include "scratch_folder.h"
#include "update/scripted_http_server.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with these arguments and waits for it, at most 20 s; `unsetDisplay` takes DISPLAY
// and WAYLAND_DISPLAY from its environment.
Outcome RunProgram(const std::vector<std::string>& arguments, bool unsetDisplay, const ScratchFolder& scratch) {
    std::string command = "cd / && ";
    command += unsetDisplay ? "env -u DISPLAY -u WAYLAND_DISPLAY " : "";
    command += "timeout 20 " + Quoted(QUORVEL_BINARY);
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " >" + Quoted((scratch / "out").string()) + " 2>" + Quoted((scratch / "err").string());
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = Contents(scratch / "out");
    outcome.err = Contents(scratch / "err");
    return outcome;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> inOrderOnStdout;  // each found after the one before
    std::string namedOnStderr;                 // empty: nothing on standard error
};

void PrintTo(const OptionCase& option, std::ostream* out) {
    *out << option.name;
}

const std::string kVersionLine = std::string(build::kProductName) + " " + build::kVersion + "\n";

const OptionCase kOptions[] = {
    {"Version", {"--version"}, 0, {kVersionLine}, ""},
    {"VersionShort", {"-v"}, 0, {kVersionLine}, ""},
    // Chinese first, then English, each with the options and the order in which lists are looked for.
    {"Help",
     {"--help"},
     0,
     {"用法：quorvel", "--start", "--notify", "--record", "--list FILE", "XDG_CONFIG_HOME/quorvel/server.txt",
      "/etc/quorvel/server.txt", "Usage: quorvel", "--start", "--notify", "--record", "--list FILE",
      "XDG_CONFIG_HOME/quorvel/server.txt", "/etc/quorvel/server.txt"},
     ""},
    {"HelpShort", {"-h"}, 0, {"用法：quorvel", "Usage: quorvel"}, ""},
    {"HelpWinsOverStart", {"--start", "--help"}, 0, {"用法：quorvel"}, ""},
    {"UnknownOption", {"--frobnicate"}, 2, {}, "--frobnicate"},
    {"UnknownShortOption", {"-x"}, 2, {}, "-x"},
    {"UnknownOptionAfterAGoodOne", {"--start", "--verbose"}, 2, {}, "--verbose"},
    {"UnknownOptionBesideHelp", {"--help", "--frobnicate"}, 2, {}, "--frobnicate"},
    {"ListWithoutItsFile", {"--list"}, 2, {}, "--list"},
    {"StartWithAValue", {"--start=now"}, 2, {}, "--start"},
    {"NotifyWithAValue", {"--notify=yes"}, 2, {}, "--notify"},
    {"RecordWithAValue", {"--record=/tmp/log"}, 2, {}, "--record"},
    {"HelpWinsOverNotify", {"--notify", "--help"}, 0, {"用法：quorvel"}, ""},
    {"StrayArgument", {"server.txt"}, 2, {}, "server.txt"},
};

class ProgramOptions : public testing::TestWithParam<OptionCase> {
protected:
    ScratchFolder scratch_{"options"};
};

TEST_P(ProgramOptions, AnswerWithoutADisplay) {
    const OptionCase& option = GetParam();
    const Outcome outcome = RunProgram(option.arguments, true, scratch_);
    EXPECT_EQ(outcome.exitCode, option.exitCode) << "stderr: " << outcome.err;
    std::size_t from = 0;
    for (const std::string& text : option.inOrderOnStdout) {
        const std::size_t at = outcome.out.find(text, from);
        ASSERT_NE(at, std::string::npos) << "\"" << text << "\" not found in order in:\n" << outcome.out;
        from = at + text.size();
    }
    if (option.namedOnStderr.empty()) {
        EXPECT_EQ(outcome.err, "");
        return;
    }
    EXPECT_EQ(outcome.out, "");
    // One line, naming the option as typed and pointing to --help.
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    EXPECT_NE(outcome.err.find(option.namedOnStderr), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("--help"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramOptions, testing::ValuesIn(kOptions),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// With a display at hand and the update service listening, answering an option still ends at once
// and asks the service nothing.
class OptionsBesideADisplay : public RealProgramTest {
protected:
    ScratchFolder scratch_{"options-display"};
};

TEST_F(OptionsBesideADisplay, EndAtOnceWithoutAnUpdateRequest) {
    ScriptedHttpServer service([](const std::string&) { return ScriptedReply{"HTTP/1.0 404 Not Found\r\n\r\n"}; },
                               service_.host, service_.port);
    ASSERT_TRUE(service.Listening());
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } runs[] = {{{"--version"}, 0}, {{"--help"}, 0}, {{"--start", "--frobnicate"}, 2}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.arguments.back());
        // A program that opened its window instead would run until the time limit ends it.
        EXPECT_EQ(RunProgram(run.arguments, false, scratch_).exitCode, run.exitCode);
    }
    // A request would have arrived long before the program ended; a little grace for the server's thread.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(service.Requests().empty()) << service.Requests().front();
}

}  // namespace
}  // namespace quorvel::test
