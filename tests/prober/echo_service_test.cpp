// The program's echo service as a normal user sees it on a system that allows no unprivileged ICMP
// sockets: its pings go through the prober, whatever capability the program itself was given.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/echo_probe_linux.h"
#include "platform/icmp_socket.h"
#include "platform/prober_client.h"
#include "sandbox.h"

namespace quorvel::test {
namespace {

TEST(EchoServiceAsNormalUser, PingsThroughTheProberEvenWithCapNetRawOnTheProgram) {
    const std::string missing = RootMissing();
    ASSERT_TRUE(missing.empty()) << missing;
    const struct {
        const char* what;
        bool programHoldsNetRaw;
    } rows[] = {{"plain user", false}, {"program given cap_net_raw", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string result;
        const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
            const std::string copy = PrivateCopy(QUORVEL_PROBER, true);
            ASSERT_FALSE(copy.empty());
            result = AsNobody(
                [&] {
                    // The process's own choice, asking the real system, as the program does.
                    icmp::KindChoice& choice = icmp::ProcessKindChoice();
                    ProberClient prober{copy};
                    LinuxEchoService echo{choice, prober};
                    std::ostringstream out;
                    out << (choice.Kind() ? "own-socket" : "no-own-socket") << ' '
                        << (echo.EchoPermitted() ? "permitted" : "refused") << ' '
                        << (echo.EchoProbe("127.0.0.1", 5000) >= 0 ? "online" : "offline") << ' '
                        << echo.EchoProbe(kSilentV4, 300);
                    return out.str();
                },
                row.programHoldsNetRaw);
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(result, "no-own-socket permitted online -1");
    }
}

}  // namespace
}  // namespace quorvel::test
