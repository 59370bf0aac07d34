// The program's side of the prober, run as nobody against a copy of the real prober that holds its
// capability, inside a network namespace of the test's own.

#include "platform/prober_client.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace quorvel::test {
namespace {

// Every test here stops unless RootMissing reports nothing, then drives a ProberClient inside a
// sandbox, mostly as nobody, against a private copy of the prober.
class ProberClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = RootMissing();
        ASSERT_TRUE(missing.empty()) << missing;
    }

    // What body, run as nobody, returns, with a copy of the prober (holding its capability or not).
    std::string AsNobodyWithProber(bool withCapability, const std::function<std::string(ProberClient&)>& body) {
        // Stays empty if the sandbox fails before the body runs, so the caller sees the failure
        // and an empty result together.
        std::string result;
        const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
            // Made while still root, since setting a capability on the copy needs rights nobody
            // lacks; an empty path means the copy failed.
            const std::string copy = PrivateCopy(QUORVEL_PROBER, withCapability);
            if (copy.empty()) {
                result = "cannot copy the prober to a tmpfs";
                return;
            }
            result = AsNobody([&] {
                // Built inside AsNobody so the prober it starts runs as nobody; as root the client
                // starts none, as StartsNothingWhenTheProgramRunsAsRoot checks.
                ProberClient client{copy};
                return body(client);
            });
        });
        // The result is returned even after a sandbox failure, so the test's own checks report it
        // as well.
        EXPECT_TRUE(failure.empty()) << failure;
        return result;
    }
};

TEST_F(ProberClientTest, AProberKilledDuringAWaitCostsOneProbeAndTheNextStartsAFreshOne) {
    // One loopback probe starts the prober and records it as the only child; a second probe then
    // waits on a silent host while that child is killed, and the probes after it must be served by
    // one new child.
    const std::string result = AsNobodyWithProber(true, [](ProberClient& client) {
        std::ostringstream out;
        out << client.Probe("127.0.0.1", 5000) << ' ';
        const std::vector<pid_t> first = Children();
        // Counters taken before the waiting probe let WaitForEchoBeyond tell when its echo request
        // has gone out, so the kill lands during the wait and not before the prober read the
        // request.
        const EchoCounters before = ReadEchoCounters();
        std::int32_t killed = -2;
        // At INT32_MAX ms the probe cannot end by timing out within the test, so the -1 it must
        // return comes from the kill.
        std::thread waiting([&] { killed = client.Probe(kSilentV4, INT32_MAX); });
        if (WaitForEchoBeyond(before) && first.size() == 1) {
            ::kill(first.front(), SIGKILL);
        }
        waiting.join();
        out << killed << ' ' << client.Probe("127.0.0.1", 5000) << ' ' << client.Probe("::1", 5000) << ' ';
        const std::vector<pid_t> second = Children();
        // 'replaced' needs exactly one child before and after, with different pids, so the dead
        // prober was reaped and not left beside the new one.
        out << first.size() << ' ' << second.size() << ' '
            << (first.size() == 1 && second.size() == 1 && first != second ? "replaced" : "same");
        return out.str();
    });
    // AsNobody hands back a string, so the seven values travel as words and are read back in the
    // order they were written.
    std::istringstream words{result};
    std::int32_t loopback = -2;
    std::int32_t killed = -2;
    std::int32_t after = -2;
    std::int32_t afterV6 = -2;
    std::size_t firstCount = 0;
    std::size_t secondCount = 0;
    std::string replaced;
    // Extraction fails if a word is missing or not a number, and the raw text is then shown.
    ASSERT_TRUE(words >> loopback >> killed >> after >> afterV6 >> firstCount >> secondCount >> replaced) << result;
    EXPECT_GE(loopback, 0);
    EXPECT_EQ(firstCount, 1U) << "one prober, started at the first probe";
    EXPECT_EQ(killed, -1);
    EXPECT_GE(after, 0) << "the probe after a dead prober must work";
    EXPECT_GE(afterV6, 0);
    EXPECT_EQ(secondCount, 1U) << "the dead prober is reaped and one new one serves";
    EXPECT_EQ(replaced, "replaced");
}

TEST_F(ProberClientTest, AProberWithoutItsCapabilityIsNotAvailableAndGivesMinusOne) {
    const struct {
        bool withCapability;
        std::string result;
    } rows[] = {{true, "available answered"}, {false, "unavailable -1 unavailable"}};
    // Without its capability Available is false before any probe, the probe gives -1, and AskAgain
    // still finds it unavailable because the copy still lacks the capability.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.withCapability ? "with cap_net_raw" : "without");
        const std::string result = AsNobodyWithProber(row.withCapability, [](ProberClient& client) {
            std::string text = client.Available() ? "available" : "unavailable";
            const std::int32_t answer = client.Probe("127.0.0.1", 5000);
            text += answer >= 0 ? " answered" : " " + std::to_string(answer);
            // AskAgain and the second Available run only after a failed probe, which is why the
            // row with the capability ends at 'answered'.
            if (answer < 0) {
                client.AskAgain();
                text += client.Available() ? " available" : " unavailable";
            }
            return text;
        });
        EXPECT_EQ(result, row.result);
    }
}

// A stand-in prober whose first start answers every request with the same line, and every later
// start with 0: an honest prober answers -1 once the timeout has passed, so a longer round trip means
// one that cannot be trusted, and the next probe must start a new one.
TEST_F(ProberClientTest, ARoundTripLongerThanTheTimeoutCountsAsAFailedProber) {
    // The first answer passes when it lies from 0 to the timeout, 0 alone for a timeout of 0 or
    // less: 301 against 300, or 1 against -5, becomes -1 and the next probe starts a prober that
    // answers 0; an honest -1 keeps the same prober.
    const struct {
        std::int32_t timeoutMs;
        const char* answer;
        std::string result;
    } rows[] = {
        {300, "300", "300 300 same"},    {300, "0", "0 0 same"}, {300, "301", "-1 0 new"},
        {300, "2147483647", "-1 0 new"}, {0, "0", "0 0 same"},   {0, "1", "-1 0 new"},
        {-5, "0", "0 0 same"},           {-5, "1", "-1 0 new"},  {300, "-1", "-1 -1 same"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.timeoutMs) + " ms answered with " + row.answer);
        std::string result;
        const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
            // mkdir on the marker succeeds once only, so just the first start of the script
            // answers with row.answer; each start prints ready and then answers every line it
            // reads.
            const std::string script =
                PrivateScript("fake-prober", std::string{"#!/bin/sh\necho ready\nanswer=0\n"} +
                                                 "/bin/mkdir /tmp/started/first 2>/dev/null && answer=" + row.answer +
                                                 "\n" + "while read -r request; do echo $answer; done\n");
            // The marker's parent is made before dropping to nobody, and chmod follows mkdir
            // because the umask can take bits from 0777 and leave nobody unable to create the
            // marker.
            if (script.empty() || ::mkdir("/tmp/started", 0777) != 0 || ::chmod("/tmp/started", 0777) != 0) {
                result = "cannot write the stand-in prober";
                return;
            }
            result = AsNobody([&] {
                ProberClient client{script};
                const std::int32_t answer = client.Probe("127.0.0.1", row.timeoutMs);
                // Comparing the children after each probe tells whether the second probe reused
                // the first prober or started another.
                const std::vector<pid_t> first = Children();
                const std::int32_t next = client.Probe("127.0.0.1", row.timeoutMs);
                const std::vector<pid_t> second = Children();
                return std::to_string(answer) + ' ' + std::to_string(next) + (first == second ? " same" : " new");
            });
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(result, row.result);
    }
}

TEST_F(ProberClientTest, StartsNothingWhenTheProgramRunsAsRoot) {
    // -2 and a list holding -1 make the checks below fail if the sandbox body never runs.
    std::int32_t answer = -2;
    std::vector<pid_t> children{-1};
    const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, true);
        ASSERT_FALSE(copy.empty());
        // Runs as root, with no AsNobody; the client must answer -1 and leave no child behind.
        ProberClient client{copy};
        answer = client.Probe("127.0.0.1", 5000);
        children = Children();
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(children.empty());
}

}  // namespace
}  // namespace quorvel::test
