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

// Names only the tests' own hosts file knows. One has nothing but an IPv6 address, the namespace's own
// (glibc hands out ::1 alone as 127.0.0.1 to an IPv4 lookup, so a name for ::1 proves nothing). One has
// a silent IPv6 address listed first and an IPv4 one that answers: the IPv4 one is the one to probe.
constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "2001:db8::1 v6only.quorvel.test\n"
    "::1 loopback6.quorvel.test\n"
    "2001:db8::7 dual.quorvel.test\n"
    "127.0.0.9 dual.quorvel.test\n";

// Hosts probed in a row and what each must give, as one line: "online", or the number when that is exact.
std::string ProbeAll(EchoService& echo) {
    std::ostringstream out;
    const char* separator = "";
    for (const char* host :
         {"127.0.0.1", "::1", "::1%lo", "v6only.quorvel.test", "loopback6.quorvel.test", "dual.quorvel.test"}) {
        out << separator << (echo.EchoProbe(host, 5000) >= 0 ? "online" : "offline");
        separator = " ";
    }
    for (const char* host : {kSilentV4, kSilentV6}) {
        out << ' ' << echo.EchoProbe(host, 300);
    }
    return out.str();
}

constexpr const char* kAllAnswered = "online online online online online online -1 -1";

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
            ASSERT_TRUE(PrivateHosts(kHosts));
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
                        << (echo.EchoPermitted() ? "permitted" : "refused") << ' ' << ProbeAll(echo);
                    return out.str();
                },
                row.programHoldsNetRaw ? NetRaw::kHeld : NetRaw::kNone);
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(result, std::string{"no-own-socket permitted "} + kAllAnswered);
    }
}

// Root's own raw socket, and a datagram socket where ping_group_range admits the user: the same hosts,
// IPv6 ones included, answer the same way.
TEST(EchoServiceOwnSockets, ProbesIpv4AndIpv6Hosts) {
    const std::string missing = RootMissing();
    ASSERT_TRUE(missing.empty()) << missing;
    for (const icmp::SocketKind kind : {icmp::SocketKind::kDatagram, icmp::SocketKind::kRaw}) {
        SCOPED_TRACE(kind == icmp::SocketKind::kDatagram ? "datagram" : "raw");
        std::string result;
        const SandboxOptions options{.privateMounts = true, .pingSockets = kind == icmp::SocketKind::kDatagram};
        const std::string failure = RunInSandbox(options, [&] {
            ASSERT_TRUE(PrivateHosts(kHosts));
            icmp::KindChoice choice{[kind](icmp::SocketKind asked) { return asked == kind ? 0 : EPERM; }};
            ProberClient noProber{"/nonexistent/quorvel-prober"};
            LinuxEchoService echo{choice, noProber};
            result = ProbeAll(echo);
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(result, kAllAnswered);
    }
}

}  // namespace
}  // namespace quorvel::test
