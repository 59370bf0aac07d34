// The real program with --record: the offline log's lines go to offline.log under XDG_STATE_HOME, in
// UTF-8 with LF, poll after poll, and a program killed with SIGKILL keeps what its completed polls
// wrote. (Without the option nothing is written at all: no_disk_writes_test.)

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "child_process.h"
#include "real_program.h"
#include "scratch_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> FileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class RecordOption : public RealProgramTest {
protected:
    ScratchFolder scratch_{"record"};
    fs::path file_ = scratch_ / "state/quorvel/offline.log";
};

// Polls every 30 s are too slow for a test, so the first poll's lines, three seconds after the start,
// are what it waits for: two servers that fail without a lookup (no host, an empty one), two lines,
// each the box's line in UTF-8 with LF. Then SIGKILL, which must take nothing back.
TEST_F(RecordOption, TheFirstPollsLinesAreInTheFileAndSurviveAKill) {
    std::ofstream(scratch_ / "servers.txt") << "无主机\n空=\n";
    ChildProcess program(QUORVEL_BINARY, scratch_.Path().string(), {"XDG_STATE_HOME=" + (scratch_ / "state").string()},
                         {"--start", "--record", "--list", "servers.txt"});
    std::vector<std::string> lines;
    for (const auto limit = std::chrono::steady_clock::now() + 60s;
         lines.size() < 2 && std::chrono::steady_clock::now() < limit && program.Running();) {
        std::this_thread::sleep_for(100ms);
        lines = FileLines(file_);
    }
    ASSERT_TRUE(program.Running()) << "the program ended";
    kill(program.Pid(), SIGKILL);
    (void)program.WaitForExit(10s);

    lines = FileLines(file_);
    ASSERT_EQ(lines.size(), 2u) << "the record holds " << lines.size() << " lines";
    static const std::regex stamp(R"(^\d{4}年\d{1,2}月\d{1,2}日\d{1,2}时\d{1,2}分\d{1,2}秒 )");
    EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" 无主机  离线")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" 空  离线")) << lines[1];
    EXPECT_EQ(lines[0].find('\r'), std::string::npos);
}

}  // namespace
}  // namespace quorvel::test
