// The real prober inside a network namespace of the test's own: what it answers, what it sends (read
// from the namespace's ICMP counters), how it ends, and what rights it keeps.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "sandbox.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Stops each test unless RootMissing reports nothing; InSandbox runs a body in a sandbox and fails
// on any failure text RunInSandbox returns.
class ProberTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = RootMissing();
        ASSERT_TRUE(missing.empty()) << missing;
    }

    void InSandbox(const SandboxOptions& options, const std::function<void()>& body) {
        const std::string failure = RunInSandbox(options, body);
        ASSERT_TRUE(failure.empty()) << failure;
    }
};

// True only for a present, nonempty answer made of digits alone: '15' and '0' pass, while '-1',
// the answer for no round trip, fails on its sign.
bool IsRoundTrip(const std::optional<std::string>& answer) {
    return answer && !answer->empty() && answer->find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(ProberTest, AnswersLoopbackAndTimesOutOnASilentHostWithOneRequestEach) {
    // Each row sends one request and expects a round trip, or -1 after at least the timeout, and
    // exactly one echo request counted in its own family, answered or not, even for a timeout of 0
    // or below.
    const struct {
        std::string host;
        std::int32_t timeoutMs;
        bool answers;
    } rows[] = {
        {"127.0.0.1", 5000, true},
        {"::1", 5000, true},
        {"127.0.0.2", 5000, true},
        {kSilentV4, 300, false},
        {kSilentV6, 300, false},
        {kSilentV4, 0, false},
        {kSilentV6, -1, false},
        // Would be a wait of 24 days if the sign were lost.
        {kSilentV4, INT32_MIN, false},
    };
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        for (const auto& row : rows) {
            const std::string request = row.host + ' ' + std::to_string(row.timeoutMs) + '\n';
            SCOPED_TRACE(request);
            // A colon marks IPv6: every v6 host here has one and no v4 host does.
            const bool v6 = row.host.find(':') != std::string::npos;
            // Counters read just before the send let the difference count only this row's echo
            // requests.
            const EchoCounters before = ReadEchoCounters();
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(prober.Send(request));
            const std::optional<std::string> answer = prober.Answer();
            const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ASSERT_TRUE(answer.has_value()) << "no answer";
            if (row.answers) {
                EXPECT_TRUE(IsRoundTrip(answer)) << *answer;
            } else {
                EXPECT_EQ(*answer, "-1");
                // A negative timeout must still end, so the lower bound is taken as 0 ms: for -1
                // and INT32_MIN the wait need only be non-negative.
                EXPECT_GE(elapsedMs, std::max(row.timeoutMs, 0)) << "the wait ended early";
            }
            const EchoCounters after = ReadEchoCounters();
            EXPECT_EQ(after.v4 - before.v4, v6 ? 0 : 1);
            EXPECT_EQ(after.v6 - before.v6, v6 ? 1 : 0);
        }
    });
}

TEST_F(ProberTest, RequestsThatComeTogetherAreAnsweredInOrder) {
    std::vector<std::optional<std::string>> answers;
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        // One write holding five lines: each must be answered in turn, -1 for 'nonsense', for 300
        // sevens with no timeout, and for the silent host at timeout 0.
        ASSERT_TRUE(prober.Send("127.0.0.1 5000\nnonsense\n::1 5000\n" + std::string(300, '7') + "\n" +
                                std::string(kSilentV4) + " 0\n"));
        for (int i = 0; i < 5; ++i) {
            answers.push_back(prober.Answer());
        }
    });
    ASSERT_EQ(answers.size(), 5U);
    EXPECT_TRUE(IsRoundTrip(answers[0]));
    EXPECT_EQ(answers[1], "-1");
    EXPECT_TRUE(IsRoundTrip(answers[2]));
    EXPECT_EQ(answers[3], "-1");
    EXPECT_EQ(answers[4], "-1");
}

// However fast requests come, one host gets at most one echo request every 2 ms from the prober.
TEST_F(ProberTest, KeepsEachHostToItsPaceWhenRequestsComeTogether) {
    // 21 requests to one host leave 20 gaps of at least 2 ms, so all answers take 40 ms or more.
    constexpr int kRequests = 21;
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        std::string requests;
        for (int i = 0; i < kRequests; ++i) {
            requests += "127.0.0.1 5000\n";
        }
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(prober.Send(requests));
        for (int i = 0; i < kRequests; ++i) {
            ASSERT_TRUE(IsRoundTrip(prober.Answer())) << "request " << i;
        }
        // The first request needs no pause before it, hence kRequests - 1 gaps.
        EXPECT_GE(Clock::now() - start, (kRequests - 1) * 2ms);
    });
}

// Silent hosts give no round trip to bound the rate: with a timeout of 0 a prober without a pause
// after each unanswered request sends tens of thousands a second across a list of hosts.
TEST_F(ProberTest, WaitsTwoMillisecondsAfterEveryUnansweredRequestWhateverTheHost) {
    constexpr int kRequests = 2000;
    constexpr int kHosts = 64;
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        std::string requests;
        for (int i = 0; i < kRequests; ++i) {
            requests += "192.0.2." + std::to_string(10 + i % kHosts) + " 0\n";
        }
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(prober.Send(requests));
        for (int i = 0; i < kRequests; ++i) {
            ASSERT_EQ(prober.Answer(), "-1") << "request " << i;
        }
        EXPECT_GE(Clock::now() - start, (kRequests - 1) * 2ms);
    });
}

TEST_F(ProberTest, HostileRequestsGetMinusOneAndSendNothing) {
    // Each of these would leave the namespace through its default route (or loopback) if the prober
    // sent anything, and so show in the counters.
    const std::vector<std::string> requests = {
        "255.255.255.255 100",
        "192.0.2.255 100",  // the link's own broadcast address: the kernel refuses it without SO_BROADCAST
        "224.0.0.1 100",
        "239.1.2.3 100",
        "240.0.0.1 100",
        "0.0.0.0 100",
        "0.0.0.1 100",
        ":: 100",
        "ff02::1 100",
        "ff0e::1 100",
        "::ffff:127.0.0.1 100",
        "::ffff:192.0.2.7 100",
        "127.1 100",
        "localhost 100",
        "127.0.0.1 100 trailing",
        "127.0.0.1 99999999999",
        "127.0.0.1",
        std::string(140, ' ') + "127.0.0.1 100",
        "127.0.0.1 1" + std::string(200, '0'),
        std::string("127.0.0.1\0 100", 14),
        "\x80\xff\x01\x02",
        "",
    };
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        // Each hostile line must get -1 and leave both counters as they were; the empty string
        // goes out as a lone newline.
        for (const std::string& request : requests) {
            SCOPED_TRACE("\"" + request + "\"");
            const EchoCounters before = ReadEchoCounters();
            ASSERT_TRUE(prober.Send(request + '\n'));
            EXPECT_EQ(prober.Answer(), "-1");
            EXPECT_EQ(ReadEchoCounters(), before);
        }
        // The counters do see what the prober sends.
        const EchoCounters before = ReadEchoCounters();
        // A timeout of 0 still sends one request, so v4 must rise by exactly one.
        ASSERT_TRUE(prober.Send(std::string(kSilentV4) + " 0\n"));
        EXPECT_EQ(prober.Answer(), "-1");
        EXPECT_EQ(ReadEchoCounters().v4, before.v4 + 1);
    });
}

TEST_F(ProberTest, EndsAtOnceWhenItsInputClosesDuringTheLongestWait) {
    std::optional<int> status;
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        const EchoCounters before = ReadEchoCounters();
        // 2147483647 ms is the longest timeout a request can carry, so the prober is still waiting
        // when its input closes.
        ASSERT_TRUE(prober.Send(std::string(kSilentV4) + " 2147483647\n"));
        // Waiting until the echo is counted puts the close during the wait, not before the prober
        // read the line.
        ASSERT_TRUE(WaitForEchoBeyond(before)) << "the request never went out";
        prober.CloseInput();
        // WaitForExit gives nothing if the prober has not ended within 20 s, far short of the wait
        // it was given.
        status = prober.WaitForExit(20s);
    });
    ASSERT_TRUE(status.has_value()) << "still waiting after its input closed";
    EXPECT_TRUE(WIFEXITED(*status));
    // Status 0: closed input is a normal end.
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// As the package installs it: cap_net_raw in the permitted set only, started by a user for whom
// unprivileged ICMP sockets are off.
TEST_F(ProberTest, WorksForNobodyThroughItsFileCapabilityAndHoldsNoneOnceReady) {
    std::optional<std::string> answer;
    std::vector<std::string> status;
    InSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, true);
        ASSERT_FALSE(copy.empty()) << "cannot copy the prober to a tmpfs and set its capability";
        ProberProcess prober{copy, true};
        ASSERT_TRUE(prober.Ready());
        // The request is answered before any status is read, so the sets below are those held
        // after the raw sockets were used.
        ASSERT_TRUE(prober.Send("127.0.0.1 5000\n"));
        answer = prober.Answer();
        // StatusLine gives the whole status line of a field, compared exactly below.
        for (const char* field : {"Uid", "CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs", "Seccomp"}) {
            status.push_back(StatusLine(prober.pid(), field));
        }
    });
    EXPECT_TRUE(IsRoundTrip(answer)) << answer.value_or("no answer");
    // All four user ids are nobody's, every capability set is empty, no_new_privs is set and
    // Seccomp 2 is the kernel's filter mode.
    const std::vector<std::string> expected = {
        "Uid:\t65534\t65534\t65534\t65534",
        "CapInh:\t0000000000000000",
        "CapPrm:\t0000000000000000",
        "CapEff:\t0000000000000000",
        "CapAmb:\t0000000000000000",
        "NoNewPrivs:\t1",
        "Seccomp:\t2",
    };
    EXPECT_EQ(status, expected);
}

TEST_F(ProberTest, WithoutItsCapabilityItSaysSoAndEnds) {
    std::optional<int> status;
    InSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, false);
        ASSERT_FALSE(copy.empty()) << "cannot copy the prober to a tmpfs";
        ProberProcess prober{copy, true};
        // A positive pid shows the prober did start, so Ready being false is its own refusal.
        ASSERT_GT(prober.pid(), 0);
        EXPECT_FALSE(prober.Ready());
        status = prober.WaitForExit(20s);
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    // Status 2 tells this refusal apart from the 0 of a normal end.
    EXPECT_EQ(WEXITSTATUS(*status), 2);
}

}  // namespace
}  // namespace quorvel::test
