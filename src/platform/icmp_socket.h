#pragma once

// Inside of SystemEchoService, kept apart so tests can drive each kind of ICMP socket on its own and
// check reply matching on hand-built packets.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "platform/host_address.h"

namespace quorvel::icmp {

enum class SocketKind {
    // socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP): no privilege needed where net.ipv4.ping_group_range
    // admits our group. The kernel owns the identifier and hands us only replies to our own requests.
    kDatagram,
    // socket(AF_INET, SOCK_RAW, IPPROTO_ICMP): needs CAP_NET_RAW and receives every ICMP packet of the
    // host, IP header included.
    kRaw,
};

// A socket of that kind (non-blocking, close-on-exec), or -1 with errno set. The IPv6 one is an ICMPv6
// socket of the same kind, which the same settings allow (ping_group_range covers both families).
[[nodiscard]] int OpenIcmpSocket(SocketKind kind, HostAddress::Family family = HostAddress::Family::kIpv4);

// Opens a socket of the kind and closes it again: 0 when the system lets us have one, else the errno
// of the refusal. KindChoice asks through this so that tests can play the system.
using SocketTrial = std::function<int(SocketKind)>;

// The kind of socket this process probes with. The datagram kind is preferred, raw is the fallback.
// A kind that opens is kept for the life of the process. A refusal for want of permission (EPERM,
// EACCES) is kept only until AskAgain, since the user may grant it while the program runs; a kind
// the system does not have at all (EPROTONOSUPPORT and the like) stays refused. Any other failure is
// taken for a passing shortage (descriptors, buffers, memory): it decides nothing, and the next call
// asks again. Safe to call from several threads at once.
class KindChoice {
public:
    explicit KindChoice(SocketTrial trial) : trial_(std::move(trial)) {}

    // The kind to probe with; nothing when no kind can be had now.
    [[nodiscard]] std::optional<SocketKind> Kind();

    // True when no kind can be had and a permission granted (either kind's) would change that.
    [[nodiscard]] bool PermissionRefused();

    // Forgets a refusal of permission, so that the next call asks the system again.
    void AskAgain();

private:
    enum class Decision { kUndecided, kDatagram, kRaw, kNoPermission, kUnsupported };

    [[nodiscard]] Decision Current();
    [[nodiscard]] Decision Decide() const;

    SocketTrial trial_;
    std::atomic<Decision> decision_{Decision::kUndecided};
    std::mutex mutex_;
};

// The one choice of this process, asking the real system.
[[nodiscard]] KindChoice& ProcessKindChoice();

// The identifier of this process's first raw ICMP socket, drawn at random once per process: two copies
// of the program in different PID namespaces that share one network may well have the same PID, and
// with it they would take each other's replies. Each further raw socket takes the next value.
[[nodiscard]] std::uint16_t ProcessIdentifier();

// What a received datagram must carry to be the answer to our request.
struct ExpectedReply {
    std::uint32_t address = 0;  // the probed host, network byte order
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    bool checkIdentifier = true;  // false for datagram sockets: the kernel rewrites the identifier
};

// True when datagram (as read from a socket of that kind, so with the IP header for raw sockets) is an
// echo reply (type 0, code 0) to our request and came from the probed address (source, network byte
// order). Error reports, other processes' replies and echo requests seen on loopback are not.
[[nodiscard]] bool IsExpectedReply(std::span<const std::byte> datagram, SocketKind kind, std::uint32_t source,
                                   const ExpectedReply& expected);

// The same for a datagram read from an ICMPv6 socket of that kind (no IP header with either kind): an
// echo reply (type 129, code 0) to our request. The source is checked by the caller.
[[nodiscard]] bool IsExpectedIpv6Reply(std::span<const std::byte> datagram, const ExpectedReply& expected);

// The Internet checksum (RFC 1071) of data, in network byte order as it goes into the header.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> data);

// One echo request to address (network byte order) on a socket of the given kind: the round trip in
// whole milliseconds, or -1 when no reply came within timeoutMs or nothing could be sent. A timeout of
// 0 or less only takes a reply that is already there once the request has been sent and that the
// kernel took in within the first millisecond: a round trip of 0.
// The round trip runs from just before the send to the kernel's receive time of the reply, so a
// thread that wakes late does not lengthen it: a reply the kernel received within timeoutMs counts
// even when it is read later, and one it received after that does not, however the wait ended. The
// socket is one of the process's, kept for later probes (PooledSocket).
[[nodiscard]] std::int32_t ProbeAddress(SocketKind kind, const HostAddress& address, std::int32_t timeoutMs);
[[nodiscard]] std::int32_t ProbeAddress(SocketKind kind, std::uint32_t address, std::int32_t timeoutMs);

}  // namespace quorvel::icmp
