#include "record/poll_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "monitor/fakes.h"
#include "monitor/poll_cycle.h"
#include "monitor/shared_text.h"
#include "record/offline_record.h"
#include "record/record_folder.h"
#include "record/record_writer.h"
#include "record/return_line.h"

namespace quorvel {
namespace {

using std::chrono::seconds;

// One poll: each server as "name=host" with whether it answered, and when the poll ended.
struct Poll {
    std::vector<std::pair<std::string, bool>> servers;  // "name=host" (UTF-8), answered
    std::int64_t endSeconds = 0;
    bool startBefore = false;  // a Start click comes first
};

struct ReturnCase {
    const char* label;
    std::vector<Poll> polls;
    std::vector<std::string> lines;  // every return line of all polls, UTF-8
};

std::vector<ServerResult> Results(const Poll& poll) {
    std::vector<ServerResult> results;
    for (const auto& [server, answered] : poll.servers) {
        const std::size_t equals = server.find('=');
        results.push_back({Utf8ToGbk(server.substr(0, equals)), server.substr(equals + 1), answered});
    }
    return results;
}

class ReturnLinesTest : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnLinesTest, AServerThatAnswersAfterOfflineLinesGetsOneLineWithItsSilentTime) {
    ReturnLines returns;
    std::vector<std::string> lines;
    for (const Poll& poll : GetParam().polls) {
        if (poll.startBefore) {
            returns.StartAfresh();
        }
        for (const std::string& line :
             returns.PollEnded(Results(poll), seconds{poll.endSeconds}, {2016, 3, 26, 14, 5, 7})) {
            lines.push_back(GbkToUtf8(line));
        }
    }
    EXPECT_EQ(lines, GetParam().lines);
}

constexpr const char* kStamp = "2016年3月26日14时5分7秒 ";

INSTANTIATE_TEST_SUITE_P(
    Polls, ReturnLinesTest,
    ::testing::Values(
        ReturnCase{"SilentFromTheLastAnswer",
                   {{{{"web=h1", true}}, 100},
                    {{{"web=h1", false}}, 130},
                    {{{"web=h1", false}}, 160},
                    {{{"web=h1", true}}, 292}},
                   {std::string(kStamp) + "web  恢复 3分12秒\r\n"}},
        ReturnCase{"NeverHeardFromIsSilentFromItsFirstFailedPoll",
                   {{{{"db=h2", false}}, 100}, {{{"db=h2", false}}, 130}, {{{"db=h2", true}}, 160}},
                   {std::string(kStamp) + "db  恢复 1分\r\n"}},
        ReturnCase{"AServerThatStaysUpOrDownGetsNone",
                   {{{{"up=h1", true}, {"down=h2", false}}, 10}, {{{"up=h1", true}, {"down=h2", false}}, 40}},
                   {}},
        ReturnCase{"EachReturnHasItsLine",
                   {{{{"a=h", true}}, 0},
                    {{{"a=h", false}}, 30},
                    {{{"a=h", true}}, 60},
                    {{{"a=h", false}}, 90},
                    {{{"a=h", true}}, 150}},
                   {std::string(kStamp) + "a  恢复 1分\r\n", std::string(kStamp) + "a  恢复 1分30秒\r\n"}},
        // Two lines naming one server are one server, up when either answered: one line, none twice.
        ReturnCase{"LinesOfOneServerAreOne",
                   {{{{"a=h", true}, {"a=h", true}}, 0},
                    {{{"a=h", false}, {"a=h", false}}, 30},
                    {{{"a=h", false}, {"a=h", true}}, 60}},
                   {std::string(kStamp) + "a  恢复 1分\r\n"}},
        // Same name, other host: another server.
        ReturnCase{"NameAndHostTellServersApart",
                   {{{{"a=h1", true}, {"a=h2", true}}, 0},
                    {{{"a=h1", false}, {"a=h2", true}}, 30},
                    {{{"a=h1", true}, {"a=h2", true}}, 60}},
                   {std::string(kStamp) + "a  恢复 1分\r\n"}},
        // Start forgets: what was offline before it is no return after it.
        ReturnCase{"StartForgetsWhatWasOffline",
                   {{{{"a=h", true}}, 0}, {{{"a=h", false}}, 30}, {{{"a=h", true}}, 60, true}},
                   {}}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.label); });

// The whole way from a poll to the file: the record holds exactly the lines the box got, in order,
// and the return lines, which the box never shows.
class RecordedPollsTest : public ::testing::Test {
protected:
    RecordedPollsTest() {
        services_.startThread = [](std::function<void()> work) {
            work();
            return true;
        };
        services_.record = &recorder_;
        cycle_ = std::make_unique<PollCycle>(services_);
    }

    void UseServerList(const std::string& utf8) {
        serverList_.Replace(Utf8ToGbk(utf8));
        controls_.caption = Utf8ToGbk("停止");
    }

    testing::RecordFolder folder_;
    std::filesystem::path path_ = folder_.Path() / "offline.log";
    OfflineRecord file_{path_.string()};
    RecordWriter writer_{file_};
    test::FakeControls controls_;
    test::FakeEcho echo_;
    test::FakeClock clock_;
    SharedText serverList_;
    PollRecorder recorder_{writer_, clock_};
    MonitorServices services_{controls_, echo_, clock_, serverList_};
    std::unique_ptr<PollCycle> cycle_;
};

TEST_F(RecordedPollsTest, TheFileHoldsTheBoxLinesAndTheReturnLines) {
    UseServerList("网关=127.0.0.1\r\nweb=127.0.0.2\r\n无主机");
    echo_.permitted = false;  // its one line of explanation is a box line like any other
    echo_.answers = {{"127.0.0.1", 1}, {"127.0.0.2", 1}};
    cycle_->PollServers();
    echo_.permitted = true;
    echo_.answers = {{"127.0.0.1", 1}};
    cycle_->PollServers();
    echo_.answers = {{"127.0.0.1", 1}, {"127.0.0.2", 1}};
    cycle_->PollServers();
    writer_.Drain();

    std::vector<std::string> expected;
    const std::string box = GbkToUtf8(controls_.log);
    for (std::size_t start = 0, end; (end = box.find("\r\n", start)) != std::string::npos; start = end + 2) {
        expected.push_back(box.substr(start, end - start));
    }
    ASSERT_EQ(expected.size(), 5u) << box;  // the explanation and four 离线 lines
    std::vector<std::string> lines = testing::FileLines(path_);
    ASSERT_EQ(lines.size(), expected.size() + 1);
    // The polls ran within a second or two: the silent time is whatever it was.
    EXPECT_TRUE(lines.back().starts_with("2016年3月26日14时5分7秒 web  恢复 ") && lines.back().ends_with("秒"))
        << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quorvel
