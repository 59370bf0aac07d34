// The kernel filter on a raw socket, in a network namespace of the test's own: of the echo replies
// loopback sends back, the socket queues only those with its identifier.

#include "prober/reply_filter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "prober/echo_packet.h"
#include "sandbox.h"

namespace quorvel::test {
namespace {

constexpr std::uint16_t kOurs = 0x1234;
constexpr std::uint16_t kTheirs = 0x4321;

int RawSocket(int family) {
    return ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
}

sockaddr_storage Loopback(int family, socklen_t& size) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    }
    return address;
}

// The echo ids of what the socket has queued once no more comes within a generous pause.
std::vector<std::uint16_t> QueuedIdentifiers(int fd, int family) {
    std::vector<std::uint16_t> identifiers;
    pollfd readable{fd, POLLIN, 0};
    while (::poll(&readable, 1, 500) == 1) {
        std::array<std::byte, 128> buffer;
        const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (size < 0) {
            break;
        }
        // IPv4 datagrams come with their IP header.
        const std::size_t icmp = family == AF_INET ? (static_cast<std::size_t>(buffer[0]) & 0x0F) * 4 : 0;
        if (static_cast<std::size_t>(size) >= icmp + prober::kEchoHeaderSize) {
            identifiers.push_back(static_cast<std::uint16_t>(std::to_integer<unsigned>(buffer[icmp + 4]) << 8 |
                                                             std::to_integer<unsigned>(buffer[icmp + 5])));
        }
    }
    return identifiers;
}

TEST(ProberReplyFilter, ARawSocketQueuesOnlyTheRepliesWithItsIdentifier) {
    const std::string missing = RootMissing();
    ASSERT_TRUE(missing.empty()) << missing;
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        std::vector<std::uint16_t> queued;
        std::vector<std::uint16_t> unfiltered;
        const std::string failure = RunInSandbox({}, [&] {
            const int filtered = RawSocket(family);
            const int everything = RawSocket(family);
            const int sender = RawSocket(family);
            ASSERT_GE(filtered, 0);
            ASSERT_GE(everything, 0);
            ASSERT_GE(sender, 0);
            prober::KeepOnlyEchoReplies(filtered, family, kOurs);
            socklen_t size = 0;
            const sockaddr_storage to = Loopback(family, size);
            for (const std::uint16_t identifier : {kTheirs, kOurs, kTheirs}) {
                const auto request = prober::EchoRequest(family, {.identifier = identifier, .sequence = 7});
                ASSERT_EQ(
                    ::sendto(sender, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), size),
                    static_cast<ssize_t>(request.size()));
            }
            queued = QueuedIdentifiers(filtered, family);
            unfiltered = QueuedIdentifiers(everything, family);
            for (const int fd : {filtered, everything, sender}) {
                ::close(fd);
            }
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(queued, std::vector<std::uint16_t>{kOurs});
        // Without the filter, all three replies (and the requests, seen on loopback) reach the socket.
        EXPECT_GE(unfiltered.size(), 3U);
    }
}

}  // namespace
}  // namespace quorvel::test
