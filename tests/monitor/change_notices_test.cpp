/*
 * Drives ChangeNotices through scripted polls and checks, after each one, which desktop notice it
 * shows through a fake notifier that turns the GBK text back into UTF-8. Each poll hands over the
 * server results, the time in seconds and a callback saying whether the window is active. The
 * cases expect an outage notice only on the second failed poll in a row for a server that has
 * answered before, a return notice carrying the silent time, and nothing while the window is
 * active. Separate tests cover long lists, StartAfresh, when the window is asked and servers
 * without a name.
 */
#include "monitor/change_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/gbk.h"

namespace quorvel {
namespace {

using std::chrono::seconds;

struct Notice {
    std::string summary;  // UTF-8 here; the notices are GBK
    std::string body;
    friend bool operator==(const Notice&, const Notice&) = default;
};

void PrintTo(const Notice& notice, std::ostream* out) {
    *out << "{" << notice.summary << " | " << notice.body << "}";
}

class FakeNotifier final : public DesktopNotifier {
public:
    std::vector<Notice> shown;
    void Show(const std::string& summary, const std::string& body) override {
        shown.push_back({GbkToUtf8(summary), GbkToUtf8(body)});
    }
};

// One poll: each server's name (UTF-8) and whether it answered; "!" before a name means it did not.
struct Poll {
    std::vector<std::string> servers;
    std::int64_t at = 0;  // seconds
    bool windowActive = false;
    std::optional<Notice> notice;  // what this poll must show, if anything
};

struct NoticeCase {
    const char* name;
    std::vector<Poll> polls;
};

std::vector<ServerResult> Results(const std::vector<std::string>& servers) {
    std::vector<ServerResult> results;
    for (const std::string& server : servers) {
        // A leading "!" marks a failed server and is dropped from the name; every server gets the
        // same host, so only the names tell them apart.
        const bool failed = server.starts_with('!');
        results.push_back({Utf8ToGbk(failed ? server.substr(1) : server), "127.0.0.1", !failed});
    }
    return results;
}

void PrintTo(const NoticeCase& noticeCase, std::ostream* out) {
    *out << noticeCase.name;
}

class NoticesAfterEachPoll : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticesAfterEachPoll, ShowWhatChanged) {
    FakeNotifier notifier;
    ChangeNotices notices(notifier);
    int step = 0;
    for (const Poll& poll : GetParam().polls) {
        SCOPED_TRACE(testing::Message() << "poll " << ++step);
        // Cleared for each poll so that each poll's expected notice is compared alone, not
        // together with earlier ones.
        notifier.shown.clear();
        int asked = 0;
        notices.PollEnded(Results(poll.servers), seconds(poll.at), [&] {
            ++asked;
            return poll.windowActive;
        });
        std::vector<Notice> expected;
        if (poll.notice) {
            expected.push_back(*poll.notice);
        }
        EXPECT_EQ(notifier.shown, expected);
        // The callback may be called at most once per poll, whatever the poll shows.
        EXPECT_LE(asked, 1);
    }
}

Poll Quiet(std::vector<std::string> servers, std::int64_t at, bool windowActive = false) {
    return {std::move(servers), at, windowActive, std::nullopt};
}

Poll Shows(std::vector<std::string> servers, std::int64_t at, std::string summary, std::string body) {
    return {std::move(servers), at, false, Notice{std::move(summary), std::move(body)}};
}

// In these cases the silent time runs from the last answered poll to the return: 90 s reads 1分30秒,
// 3700 s reads 1小时1分 with its 40 seconds left out, and 180 s reads 3分. Once the window has been
// active, the outage and the returns that went unshown are not shown later. A name listed twice
// counts as answered if either of its lines answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoticesAfterEachPoll,
    testing::Values(
        NoticeCase{"OneFailedPollGivesNone",
                   {Quiet({"a"}, 0), Quiet({"!a"}, 30), Quiet({"a"}, 60), Quiet({"!a"}, 90), Quiet({"a"}, 120)}},
        NoticeCase{"TwoFailedPollsGiveOne",
                   {Quiet({"a", "b"}, 0), Quiet({"!a", "b"}, 30), Shows({"!a", "b"}, 60, "1 台服务器离线", "离线：a"),
                    Quiet({"!a", "b"}, 90)}},
        NoticeCase{"NeverAnsweredIsNeverOffline", {Quiet({"!a"}, 0), Quiet({"!a"}, 30), Quiet({"!a"}, 60)}},
        NoticeCase{"AReturnCarriesItsSilentTimeAndTheServersStillDown",
                   {Quiet({"a", "b", "c"}, 0), Quiet({"!a", "!b", "c"}, 30),
                    Shows({"!a", "!b", "c"}, 60, "2 台服务器离线", "离线：a、b"),
                    Shows({"a", "!b", "c"}, 90, "1 台服务器离线，1 台服务器恢复", "离线：b\n恢复：a（无应答 1分30秒）"),
                    Shows({"a", "b", "c"}, 3700, "1 台服务器恢复", "恢复：b（无应答 1小时1分）")}},
        NoticeCase{"ANewOutageNamesTheOlderOnesToo",
                   {Quiet({"a", "b"}, 0), Quiet({"!a", "b"}, 30), Shows({"!a", "b"}, 60, "1 台服务器离线", "离线：a"),
                    Quiet({"!a", "!b"}, 90), Shows({"!a", "!b"}, 120, "2 台服务器离线", "离线：a、b")}},
        NoticeCase{"NothingWhileTheWindowIsActiveNorLater",
                   {Quiet({"a", "b"}, 0), Quiet({"!a", "!b"}, 30), Quiet({"!a", "!b"}, 60, true),
                    Quiet({"!a", "!b"}, 90), Quiet({"a", "!b"}, 120, true), Quiet({"a", "!b"}, 150),
                    Shows({"a", "b"}, 180, "1 台服务器恢复", "恢复：b（无应答 3分）")}},
        NoticeCase{"ALineListedTwiceIsOneServer",
                   {Quiet({"a", "a"}, 0), Quiet({"!a", "!a"}, 30), Quiet({"!a", "a"}, 60),  // it answered in this poll
                    Quiet({"!a", "!a"}, 90), Shows({"!a", "!a"}, 120, "1 台服务器离线", "离线：a")}},
        NoticeCase{"SixReturnsNameFiveAndCountTheRest",
                   {Quiet({"a", "b", "c", "d", "e", "f"}, 0), Quiet({"!a", "!b", "!c", "!d", "!e", "!f"}, 30),
                    Shows({"!a", "!b", "!c", "!d", "!e", "!f"}, 60, "6 台服务器离线", "离线：a、b、c、d、e，另有 1 台"),
                    Shows({"a", "b", "c", "d", "e", "f"}, 61, "6 台服务器恢复",
                          "恢复：a（无应答 1分1秒）、b（无应答 1分1秒）、c（无应答 1分1秒）、d（无应答 1分1秒）、"
                          "e（无应答 1分1秒），另有 1 台")}}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(ChangeNotices, FiftyDownInOnePollGiveOneNoticeNamingFiveAndTheCountOfTheRest) {
    std::vector<ServerResult> up;
    for (int i = 1; i <= 50; ++i) {
        up.push_back({"s" + std::to_string(i), "127.0.0." + std::to_string(i), true});
    }
    // Copying the answered list and clearing every flag makes all fifty servers fail in the same
    // polls.
    std::vector<ServerResult> down = up;
    for (ServerResult& server : down) {
        server.answered = false;
    }
    FakeNotifier notifier;
    ChangeNotices notices(notifier);
    const auto inactive = [] { return false; };
    notices.PollEnded(up, seconds(0), inactive);
    notices.PollEnded(down, seconds(30), inactive);
    notices.PollEnded(down, seconds(60), inactive);
    // Only the second failing poll gives a notice, and its list stops after five names, with the
    // count of the other 45.
    EXPECT_EQ(notifier.shown, (std::vector<Notice>{{"50 台服务器离线", "离线：s1、s2、s3、s4、s5，另有 45 台"}}));
}

TEST(ChangeNotices, StartCountsOnlyAnswersFromThenOn) {
    FakeNotifier notifier;
    ChangeNotices notices(notifier);
    const auto inactive = [] { return false; };
    notices.PollEnded(Results({"a"}), seconds(0), inactive);
    notices.PollEnded(Results({"!a"}), seconds(30), inactive);
    // After StartAfresh the answer at 0 no longer counts, so a has not answered since then and its
    // failures give no outage.
    notices.StartAfresh();
    notices.PollEnded(Results({"!a"}), seconds(60), inactive);
    notices.PollEnded(Results({"!a"}), seconds(90), inactive);
    EXPECT_TRUE(notifier.shown.empty());
    notices.PollEnded(Results({"a"}), seconds(120), inactive);  // not a return: it was never offline
    EXPECT_TRUE(notifier.shown.empty());
}

// The window is asked only when there is news: the question costs the poll a trip to the GUI thread.
TEST(ChangeNotices, TheWindowIsAskedOnlyWhenThereIsNews) {
    FakeNotifier notifier;
    ChangeNotices notices(notifier);
    int asked = 0;
    const auto active = [&] {
        ++asked;
        return true;
    };
    notices.PollEnded(Results({"a"}), seconds(0), active);
    notices.PollEnded(Results({"!a"}), seconds(30), active);
    // The first failure is not yet news, so the window is not asked.
    EXPECT_EQ(asked, 0);
    notices.PollEnded(Results({"!a"}), seconds(60), active);
    // The second failure is news, and only then is the callback called, once.
    EXPECT_EQ(asked, 1);
}

// A server without a name is named by its host.
TEST(ChangeNotices, AServerWithoutANameIsNamedByItsHost) {
    FakeNotifier notifier;
    ChangeNotices notices(notifier);
    const auto inactive = [] { return false; };
    for (const bool answered : {true, false, false}) {
        // The three polls answer, fail and fail, all at time 0: the second failure is enough for
        // the notice, with no time passing.
        notices.PollEnded({{"", "db.example", answered}}, seconds(0), inactive);
    }
    EXPECT_EQ(notifier.shown, (std::vector<Notice>{{"1 台服务器离线", "离线：db.example"}}));
}

}  // namespace
}  // namespace quorvel
