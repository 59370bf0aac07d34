/*
 * Tests how `ServerFigures::Record` turns each poll result into counts, round-trip figures and an
 * online state with the time it last changed. They also cover how `FiguresText` renders a set of
 * figures as GBK text. `FiguresBook` is checked to hand out one shared set per name and host until
 * `StartAfresh`. `SharedFigures` is checked to give whole snapshots while another thread records.
 * Tests that touch the clock feed it through a `LocalClock`, either a fake with a settable `now`
 * or one that counts its reads.
 */
#include "monitor/server_figures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <thread>

#include "common/gbk.h"
#include "fakes.h"
#include "monitor/date_time_text.h"

namespace quorvel {

// Lets gtest print a failing `ServerFigures` readably; `DateTimeText` gives GBK, so it is
// converted to UTF-8 for the test log.
void PrintTo(const ServerFigures& f, std::ostream* out) {
    *out << "sent " << f.sent << ", answered " << f.answered << ", total " << f.totalMs << " ms, min " << f.minMs
         << ", max " << f.maxMs << ", last " << f.lastMs << ", " << (f.online ? "online" : "offline") << " since "
         << GbkToUtf8(DateTimeText(f.since));
}

namespace {

// Poll times thirty seconds apart; `kAt5` is a midnight, which `FiguresText` shows with no hours,
// minutes or seconds.
constexpr LocalDateTime kAt0{2016, 3, 26, 14, 5, 7};
constexpr LocalDateTime kAt1{2016, 3, 26, 14, 5, 37};
constexpr LocalDateTime kAt2{2016, 3, 26, 14, 6, 7};
constexpr LocalDateTime kAt3{2016, 3, 26, 14, 6, 37};
constexpr LocalDateTime kAt4{2016, 3, 26, 14, 7, 7};
constexpr LocalDateTime kAt5{2016, 3, 27, 0, 0, 0};

// One result fed to `Record` at a given clock time; a `resultMs` of -1 means no answer, and any
// other value counts as answered.
struct Poll {
    LocalDateTime at;
    std::int32_t resultMs;
    ServerFigures expected;  // after this poll
};

struct PollSeries {
    const char* name;
    std::vector<Poll> polls;
};

void PrintTo(const PollSeries& series, std::ostream* out) {
    *out << series.name;
}

class FiguresAfterEachPoll : public testing::TestWithParam<PollSeries> {};

// One server's results, poll after poll, each with the figures it must leave.
TEST_P(FiguresAfterEachPoll, CountWhatWasSentAndAnsweredAndWhenTheStateLastChanged) {
    // A fresh `ServerFigures` per series, so each series starts from zeroed counts.
    test::FakeClock clock;
    ServerFigures figures;
    int step = 0;
    for (const Poll& poll : GetParam().polls) {
        // Numbers the poll, so a failing `EXPECT_EQ` names the step of the series that broke.
        SCOPED_TRACE(testing::Message() << "poll " << ++step);
        // Set before `Record`, so that if `Record` reads the clock it takes this poll's time as
        // `since`.
        clock.now = poll.at;
        figures.Record(poll.resultMs, clock);
        EXPECT_EQ(figures, poll.expected);
    }
}

// Worked through `UpDownAndBack`: results 5 then 3 give total 8, min 3, max 5, last 3. The -1 at
// `kAt2` raises only `sent`, turns offline and sets `since` to `kAt2`, and the second -1 leaves
// `since` alone. The 0 at `kAt4` is answered, lowers min to 0 and sets `since` to `kAt4`. In the
// last series, two results of 2147483647 add up to 4294967294, so the total must be wider than 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Series, FiguresAfterEachPoll,
    testing::Values(
        //                                 sent ans total min max last online since
        PollSeries{"UpDownAndBack",
                   {{kAt0, 5, {1, 1, 5, 5, 5, 5, true, kAt0}},
                    {kAt1, 3, {2, 2, 8, 3, 5, 3, true, kAt0}},
                    {kAt2, -1, {3, 2, 8, 3, 5, 3, false, kAt2}},  // the last round trip stays the last measured
                    {kAt3, -1, {4, 2, 8, 3, 5, 3, false, kAt2}},
                    {kAt4, 0, {5, 3, 8, 0, 5, 0, true, kAt4}},
                    {kAt5, 12, {6, 4, 20, 0, 12, 12, true, kAt4}}}},
        PollSeries{"DownFromTheStart",
                   {{kAt0, -1, {1, 0, 0, 0, 0, 0, false, kAt0}},
                    {kAt1, -1, {2, 0, 0, 0, 0, 0, false, kAt0}},
                    {kAt2, 7, {3, 1, 7, 7, 7, 7, true, kAt2}}}},
        // Only -1 is offline, as in the row; a negative time is no time, so it counts as 0.
        PollSeries{"OddResultsCountAsTheRowShowsThem",
                   {{kAt0, -2, {1, 1, 0, 0, 0, 0, true, kAt0}},
                    {kAt1, 2147483647, {2, 2, 2147483647, 0, 2147483647, 2147483647, true, kAt0}},
                    {kAt2, 2147483647, {3, 3, 4294967294, 0, 2147483647, 2147483647, true, kAt0}}}}),
    [](const testing::TestParamInfo<PollSeries>& info) { return std::string(info.param.name); });

TEST(ServerFigures, TheClockIsReadOnlyWhenTheStateChanges) {
    // Counts every `Now` call and always answers `kAt0`, so only the number of reads is under
    // test.
    struct CountingClock final : LocalClock {
        int reads = 0;
        LocalDateTime Now() override {
            ++reads;
            return kAt0;
        }
    } clock;
    ServerFigures figures;
    // Results 1, 2 and 3 read the clock once, on the first poll. The first -1 reads it again
    // (online to offline), the second -1 does not, and 4 reads it a third time (offline to
    // online).
    const int readsAfter[] = {1, 1, 1, 2, 2, 3};
    const std::int32_t results[] = {1, 2, 3, -1, -1, 4};
    for (int i = 0; i < 6; ++i) {
        figures.Record(results[i], clock);
        EXPECT_EQ(clock.reads, readsAfter[i]) << "after result " << results[i];
    }
}

// Worked averages and loss rates. For 4 sent and 2 answered, 2 are lost (50%) and the average is
// 8/2 = 4. For 3 sent and 2 answered, 1/3 gives 33.3% and 5/2 gives 2.5. For 16 sent and 15
// answered, 1/16 = 6.25% gives 6.3% and 41/15 = 2.73 gives 2.7. For 5000000000 sent, one lost
// rounds to 0%. With nothing answered, the round-trip line gives no figures.
TEST(FiguresText, TellsCountsLossRoundTripsAndSinceWhen) {
    const struct {
        const char* name;
        ServerFigures figures;
        std::string_view text;  // UTF-8 here; the routine gives GBK
    } rows[] = {
        {"half lost",
         {4, 2, 8, 3, 5, 3, false, kAt2},
         "开始以来发送 4，应答 2，丢失 2，丢包率 50%\r\n"
         "往返时间：最小 3 ms，平均 4 ms，最大 5 ms，最近 3 ms\r\n"
         "自2016年3月26日14时6分7秒起离线"},
        {"thirds round to a tenth",
         {3, 2, 5, 1, 4, 4, true, kAt0},
         "开始以来发送 3，应答 2，丢失 1，丢包率 33.3%\r\n"
         "往返时间：最小 1 ms，平均 2.5 ms，最大 4 ms，最近 4 ms\r\n"
         "自2016年3月26日14时5分7秒起在线"},
        {"halves of a tenth round up",
         {16, 15, 41, 0, 9, 2, true, kAt5},
         "开始以来发送 16，应答 15，丢失 1，丢包率 6.3%\r\n"
         "往返时间：最小 0 ms，平均 2.7 ms，最大 9 ms，最近 2 ms\r\n"
         "自2016年3月27日起在线"},
        {"nothing answered",
         {2, 0, 0, 0, 0, 0, false, kAt0},
         "开始以来发送 2，应答 0，丢失 2，丢包率 100%\r\n"
         "往返时间：无应答\r\n"
         "自2016年3月26日14时5分7秒起离线"},
        {"nothing lost",
         {1, 1, 0, 0, 0, 0, true, kAt1},
         "开始以来发送 1，应答 1，丢失 0，丢包率 0%\r\n"
         "往返时间：最小 0 ms，平均 0 ms，最大 0 ms，最近 0 ms\r\n"
         "自2016年3月26日14时5分37秒起在线"},
        {"counts beyond 32 bits",
         {5000000000, 4999999999, 9999999998, 1, 3, 2, true, kAt0},
         "开始以来发送 5000000000，应答 4999999999，丢失 1，丢包率 0%\r\n"
         "往返时间：最小 1 ms，平均 2 ms，最大 3 ms，最近 2 ms\r\n"
         "自2016年3月26日14时5分7秒起在线"},
    };
    // Each row runs on its own, so one wrong text does not hide the rows after it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The routine's GBK is converted to UTF-8 so it can be compared with the readable
        // literals.
        EXPECT_EQ(GbkToUtf8(FiguresText(row.figures)), row.text);
    }
}

// `Of` gives the same pointer for the same name and host and a different one when either differs.
// `StartAfresh` makes later calls give new, zeroed sets.
TEST(FiguresBook, OneSetPerNameAndHostUntilStartedAfresh) {
    FiguresBook book;
    const std::shared_ptr<SharedFigures> a = book.Of("a", "127.0.0.1");
    EXPECT_EQ(book.Of("a", "127.0.0.1"), a);
    EXPECT_NE(book.Of("a", "127.0.0.2"), a);
    EXPECT_NE(book.Of("b", "127.0.0.1"), a);
    // Name and host are kept apart, so a server never shares with one whose fields split elsewhere.
    EXPECT_NE(book.Of("web1", "host"), book.Of("web", "1host"));
    // An empty name and an empty host are kept apart as well.
    EXPECT_NE(book.Of("", "a"), book.Of("a", ""));

    // One recorded answer on the old set, to tell it from a fresh one after `StartAfresh`.
    test::FakeClock clock;
    a->Record(3, clock);
    book.StartAfresh();
    const std::shared_ptr<SharedFigures> fresh = book.Of("a", "127.0.0.1");
    // The book no longer hands out the old set, but `a` still owns it through its `shared_ptr`.
    EXPECT_NE(fresh, a);
    EXPECT_EQ(fresh->Snapshot(), ServerFigures{});
    EXPECT_EQ(a->Snapshot().sent, 1u);  // a row still showing the old set keeps it
}

// The poll worker records while the GUI thread reads: each snapshot is one whole state, never half of one.
TEST(SharedFigures, SnapshotsTakenWhileRecordingAreWhole) {
    // The worker alternates results 1 and -1. After n records, `answered` is (n + 1) / 2 and
    // `totalMs` equals `answered`, since each answer adds 1 ms. A snapshot taken between two
    // fields' updates would break one of the two equalities.
    SharedFigures figures;
    std::thread worker([&] {
        test::FakeClock clock;
        for (int i = 0; i < 5000; ++i) {
            figures.Record(i % 2 == 0 ? 1 : -1, clock);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        const ServerFigures seen = figures.Snapshot();
        // `ASSERT` stops at the first torn snapshot instead of logging thousands.
        ASSERT_EQ(seen.answered, (seen.sent + 1) / 2);
        ASSERT_EQ(seen.totalMs, seen.answered);
    }
    // Joined before `figures` leaves scope, since the worker holds it by reference.
    worker.join();
}

}  // namespace
}  // namespace quorvel
