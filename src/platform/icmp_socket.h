#pragma once

// Inside of SystemEchoService: which kind of ICMP socket of its own the program probes with, and the
// probe on it, kept apart so tests can drive each kind on its own. The exchange itself is the one the
// prober runs too (prober/echo_exchange.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/host_address.h"
#include "prober/echo_socket.h"

namespace quorvel::icmp {

// Datagram sockets need no privilege where net.ipv4.ping_group_range admits our group; raw ones need
// CAP_NET_RAW (prober/echo_socket.h).
using SocketKind = prober::SocketKind;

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

// One echo request to address (network byte order) on a socket of the given kind: the round trip in
// whole milliseconds, or -1 when no reply came within timeoutMs or nothing could be sent. A timeout of
// 0 or less only takes a reply that is already there once the request has been sent and that the
// kernel took in within the first millisecond: a round trip of 0.
// The round trip runs from just before the send to the kernel's receive time of the reply, so a
// thread that wakes late does not lengthen it: a reply the kernel received within timeoutMs counts
// even when it is read later, and one it received after that does not, however the wait ended. The
// socket is one of the process's, kept for later probes (PooledSocket).
[[nodiscard]] std::int32_t ProbeAddress(SocketKind kind, const HostAddress& address, std::int32_t timeoutMs);

}  // namespace quorvel::icmp
