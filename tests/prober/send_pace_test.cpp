// The prober's pace: how soon the next echo request to a host may go out after earlier sends.

#include "prober/send_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using prober::SendPace;
using Clock = SendPace::Clock;

prober::Target TargetOf(const std::string& address) {
    const std::optional<prober::Target> target = prober::ParseTarget(address);
    if (!target) {
        ADD_FAILURE() << "not a target: " << address;
        return {};
    }
    return *target;
}

// Time zero of each case: far from the clock's epoch, so that "no wait" cannot pass by accident.
const Clock::time_point kStart = Clock::time_point{} + 1h;

struct Send {
    std::string address;
    std::chrono::microseconds at;
};

TEST(ProberSendPace, KeepsEachHostTwoMillisecondsApartAndOthersFree) {
    const struct {
        const char* what;
        std::vector<Send> sends;
        std::string next;
        std::chrono::microseconds earliest;  // negative: any time, nothing to wait for
    } rows[] = {
        {"first send", {}, "127.0.0.1", -1us},
        {"same host at once", {{"127.0.0.1", 0us}}, "127.0.0.1", 2000us},
        {"same host, gap counted from the last send", {{"127.0.0.1", 0us}, {"127.0.0.1", 2500us}}, "127.0.0.1", 4500us},
        {"same host after an earlier one went long ago",
         {{"127.0.0.1", 0us}, {"127.0.0.2", 1000us}},
         "127.0.0.1",
         2000us},
        {"another host", {{"127.0.0.1", 0us}}, "127.0.0.2", -1us},
        {"a host in a list of others",
         {{"127.0.0.1", 0us}, {"127.0.0.3", 10us}, {"127.0.0.2", 20us}},
         "127.0.0.3",
         2010us},
        {"same bytes, other family", {{"100::", 0us}}, "1.0.0.0", -1us},
        {"IPv6 host", {{"2001:db8::7", 0us}}, "2001:db8::7", 2000us},
        {"another zone is the same host", {{"fe80::1%1", 0us}}, "fe80::1%lo", 2000us},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SendPace pace;
        for (const Send& send : row.sends) {
            pace.Sent(TargetOf(send.address), kStart + send.at);
        }
        const Clock::time_point earliest = pace.EarliestSend(TargetOf(row.next));
        if (row.earliest < 0us) {
            EXPECT_LE(earliest, kStart);
        } else {
            EXPECT_EQ(earliest, kStart + row.earliest);
        }
    }
}

// A host that stays in the list however many others are probed after it.
TEST(ProberSendPace, AListFullOfRecentSendsSetsThePaceForAll) {
    SendPace pace;
    pace.Sent(TargetOf("127.0.0.1"), kStart);
    for (std::size_t i = 1; i < SendPace::kRemembered; ++i) {
        pace.Sent(TargetOf("127.1.0." + std::to_string(i)), kStart + std::chrono::microseconds{i});
    }
    EXPECT_EQ(pace.EarliestSend(TargetOf("127.0.0.1")), kStart + SendPace::kGapPerHost);
    EXPECT_EQ(pace.EarliestSend(TargetOf("127.2.0.1")), kStart + SendPace::kGapPerHost);

    // Once the oldest send has dropped out, 127.0.0.1 is free again, and the new oldest sets the pace.
    pace.Sent(TargetOf("127.2.0.1"), kStart + 2ms);
    EXPECT_EQ(pace.EarliestSend(TargetOf("127.0.0.1")), kStart + 1us + SendPace::kGapPerHost);
}

// Silent hosts give no round trip to bound the rate: after a request without an answer every host
// waits 2 ms from its send.
TEST(ProberSendPace, AfterAnUnansweredRequestTheNextSendToAnyHostWaits) {
    const struct {
        const char* what;
        std::vector<Send> sends;
        std::vector<bool> answered;
        std::string next;
        std::chrono::microseconds earliest;
    } rows[] = {
        {"another host", {{"192.0.2.7", 0us}}, {false}, "192.0.2.8", 2000us},
        {"another family", {{"192.0.2.7", 0us}}, {false}, "2001:db8::7", 2000us},
        {"the same host", {{"192.0.2.7", 0us}}, {false}, "192.0.2.7", 2000us},
        {"counted from the last unanswered send",
         {{"192.0.2.7", 0us}, {"192.0.2.8", 2000us}},
         {false, false},
         "192.0.2.9",
         4000us},
        {"an answered send adds no wait for others",
         {{"192.0.2.7", 0us}, {"127.0.0.1", 2000us}},
         {false, true},
         "127.0.0.2",
         2000us},
        {"the wait after an answer is the per-host one only",
         {{"192.0.2.7", 0us}, {"127.0.0.1", 2000us}},
         {false, true},
         "127.0.0.1",
         4000us},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SendPace pace;
        for (std::size_t i = 0; i < row.sends.size(); ++i) {
            pace.Sent(TargetOf(row.sends[i].address), kStart + row.sends[i].at);
            if (!row.answered[i]) {
                pace.Unanswered(kStart + row.sends[i].at);
            }
        }
        EXPECT_EQ(pace.EarliestSend(TargetOf(row.next)), kStart + row.earliest);
    }
}

}  // namespace
}  // namespace quorvel::test
