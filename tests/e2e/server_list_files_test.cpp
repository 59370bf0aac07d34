// Server lists as Linux editors write them, read by the real program: UTF-8 with LF line ends and
// names of odd length, UTF-8 with a byte-order mark, and blanks around the hosts. After one click on
// Start every server has a row under its own name, and the loopback hosts answer. The rows are read
// over the accessibility bus by scripts/read-window-rows.py, as a screen reader would, on an X server
// of the test's own; the only echoes go to 127.0.0.0/8, and the line without a host is looked up
// nowhere. Started with --start, the program polls without the click, from the list that --list or the
// user's own configuration chooses.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "private_x_server.h"
#include "real_program.h"
#include "scratch_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string name;
    std::string status;
};

bool operator==(const Row& a, const Row& b) {
    return a.name == b.name && a.status == b.status;
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name << "|" << row.status;
}

struct ListCase {
    const char* name;
    std::string file;  // the bytes of server.txt
    std::vector<Row> rows;
};

void PrintTo(const ListCase& listCase, std::ostream* out) {
    *out << listCase.name;
}

// Whether this process, and so the program it starts, may send echo requests itself: as root, or in
// a group that net.ipv4.ping_group_range admits.
bool MayPing() {
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The real program on an X server of the test's own, read through the accessibility bus.
class ReadWindowRows : public testing::Test {
protected:
    void SetUp() override {
        if (!BuiltInLoopbackService()) {
            GTEST_SKIP() << "built with a non-loopback update service; tests never contact it";
        }
        if (!MayPing()) {
            GTEST_SKIP() << "this user may not send echo requests, so no host could show online";
        }
        if (std::system("command -v dbus-run-session >/dev/null && /usr/bin/python3 -c 'import gi' >/dev/null 2>&1") !=
            0) {
            GTEST_SKIP() << "dbus-run-session or Debian's python3-gi is missing (scripts/debian-packages lists them)";
        }
        ASSERT_TRUE(server_.Running()) << "Xvfb could not be started";
    }

    // Starts the program through the reader, which presses Start (unless the program's arguments say
    // --start) and prints the rows once the poll is complete; the reader ends the program. The program
    // starts in `directory` with `environment` (NAME=value words) added to its own.
    std::vector<Row> RowsAfterOnePoll(std::size_t expectedRows, std::string& output,
                                      const std::vector<std::string>& arguments = {},
                                      const std::string& directory = "/", const std::string& environment = "") {
        std::string command = "cd " + Quoted(directory) + " && DISPLAY=" + Quoted(server_.Name()) + " " + environment +
                              " timeout 150 dbus-run-session -- /usr/bin/python3 " + Quoted(QUORVEL_WINDOW_READER) +
                              " " + Quoted(QUORVEL_BINARY) + " " + std::to_string(expectedRows) + " 90 --";
        for (const std::string& argument : arguments) {
            command += " " + Quoted(argument);
        }
        command += " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        EXPECT_NE(pipe, nullptr);
        if (!pipe) {
            return {};
        }
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
            output += buffer;
        }
        std::vector<Row> rows;
        static const std::regex row(R"(^row\|(.*)\|([^|]*)\|(-?\d+) ms$)");
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch parts;
            if (std::regex_match(line, parts, row)) {
                rows.push_back({parts[1], parts[2]});
            }
        }
        return rows;
    }

    PrivateXServer server_;
    ServerListBesideProgram list_;
};

class ServerListFiles : public ReadWindowRows, public testing::WithParamInterface<ListCase> {};

TEST_P(ServerListFiles, EveryServerShowsUnderItsOwnNameAndLoopbackAnswers) {
    const ListCase& listCase = GetParam();
    list_.Write(listCase.file);
    std::string output;
    const std::vector<Row> rows = RowsAfterOnePoll(listCase.rows.size(), output);
    EXPECT_EQ(rows, listCase.rows) << "the reader said:\n" << output;
}

const ListCase kCases[] = {
    {"Utf8WithLfAndNamesOfOddLength",
     "源=127.0.0.1\n测试服务器=127.0.0.2\n本机=127.0.0.3\n无主机\n",
     {{"源", "在线"}, {"测试服务器", "在线"}, {"本机", "在线"}, {"无主机", "离线"}}},
    {"Utf8WithByteOrderMark", "\xEF\xBB\xBF本机=127.0.0.1\r\n源=127.0.0.2\r\n", {{"本机", "在线"}, {"源", "在线"}}},
    {"BlanksAroundHostsAndBlankLines",
     "本机 = 127.0.0.1\n\n  \n电信\t=\t127.0.0.2\t\n移动= 127.0.0.3\n",
     {{"本机 ", "在线"}, {"电信\t", "在线"}, {"移动", "在线"}}},
};

INSTANTIATE_TEST_SUITE_P(Lists, ServerListFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Started with --start, the program polls with no click, from the list its options and the user's
// configuration choose. Each list names its servers differently, so the rows tell which was read.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    bool usersOwnList;  // $XDG_CONFIG_HOME/quorvel/server.txt holds "own"
    std::vector<Row> rows;
};

void PrintTo(const StartCase& startCase, std::ostream* out) {
    *out << startCase.name;
}

class StartedWithOptions : public ReadWindowRows, public testing::WithParamInterface<StartCase> {};

TEST_P(StartedWithOptions, RowsWithoutAClickFromTheChosenList) {
    const StartCase& startCase = GetParam();
    const ScratchFolder scratch("start-option");
    list_.Write("beside=127.0.0.1\r\n");
    fs::create_directories(scratch / "config/quorvel");
    if (startCase.usersOwnList) {
        std::ofstream(scratch / "config/quorvel/server.txt") << "own=127.0.0.2\n";
    }
    // The program changes into its own directory at start; a relative --list must still mean this one.
    fs::create_directories(scratch / "started here/lists");
    std::ofstream(scratch / "started here/lists/chosen.txt") << "chosen=127.0.0.3\n";
    // A name in GBK, as a Chinese Windows disk gives it, which is no UTF-8.
    std::ofstream(scratch / "started here/lists/\xB2\xE2\xCA\xD4.txt") << "gbk=127.0.0.4\n";
    std::string output;
    const std::vector<Row> rows =
        RowsAfterOnePoll(startCase.rows.size(), output, startCase.arguments, (scratch / "started here").string(),
                         "XDG_CONFIG_HOME=" + Quoted((scratch / "config").string()));
    EXPECT_EQ(rows, startCase.rows) << "the reader said:\n" << output;
}

const StartCase kStartCases[] = {
    {"ListBesideTheProgram", {"--start"}, false, {{"beside", "在线"}}},
    {"UsersOwnList", {"--start"}, true, {{"own", "在线"}}},
    {"RelativeListOption", {"--start", "--list", "lists/chosen.txt"}, true, {{"chosen", "在线"}}},
    {"ListFileNamedInGbk", {"--start", "--list=lists/\xB2\xE2\xCA\xD4.txt"}, true, {{"gbk", "在线"}}},
};

INSTANTIATE_TEST_SUITE_P(Start, StartedWithOptions, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::test
