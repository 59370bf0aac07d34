#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/icmp_socket_pool.h"
#include "prober/echo_packet.h"
#include "prober/packet_bytes.h"

namespace quorvel::icmp {
namespace {

using Clock = std::chrono::steady_clock;

using prober::kEchoHeaderSize;

using icmp_bytes::BigEndian16At;
using icmp_bytes::ByteAt;

// A socket kept from probe to probe may still get a reply to one of its earlier probes that came too
// late, and the replies to other processes' raw sockets may carry its identifier by chance. A
// process-wide sequence tells the reply to the request in hand from all of them: what was queued before
// the request is thrown away, so a reply carrying the same sequence after a wrap-around would have to
// come 65,536 probes late. It starts at random too: should two processes draw the same identifier, they
// would still have to be at the same sequence, probing the same host at the same moment, to take each
// other's replies.
std::atomic<std::uint16_t>& NextSequence() {
    static std::atomic<std::uint16_t> next{prober::RandomUint16()};
    return next;
}

[[nodiscard]] bool IsPermissionRefusal(int error) {
    return error == EACCES || error == EPERM;
}

// The system does not have this kind of socket at all, which no setting of the user's changes.
// Any error that is neither this nor a refusal of permission (out of descriptors, buffers or memory)
// is taken to pass and is worth another try at the next probe.
[[nodiscard]] bool IsUnsupported(int error) {
    return error == EPROTONOSUPPORT || error == EAFNOSUPPORT || error == ESOCKTNOSUPPORT || error == EINVAL;
}

[[nodiscard]] bool IsPassingFailure(int error) {
    return !IsPermissionRefusal(error) && !IsUnsupported(error);
}

[[nodiscard]] int TryRealSocket(SocketKind kind) {
    // Raw sockets are for root only. A capability on the program itself is not honoured: a process
    // that links a GUI toolkit and parses an HTTP reply must not hold one, and users without root
    // have quorvel-prober for that.
    if (kind == SocketKind::kRaw && ::geteuid() != 0) {
        return EPERM;
    }
    const int fd = OpenIcmpSocket(kind);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// What is left of the wait, or nothing once the deadline has passed.
[[nodiscard]] std::optional<timespec> TimeLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return std::nullopt;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A send refused for this destination (no route, a firewall, an address the socket cannot send to): the
// socket itself is as good as before.
[[nodiscard]] bool IsRefusedDestination(int error) {
    return prober::IsErrorReport(error) || error == ENETDOWN || error == EPERM || error == EADDRNOTAVAIL ||
           error == EINVAL;
}

// The probed host as a socket address.
[[nodiscard]] socklen_t Destination(const HostAddress& host, sockaddr_storage& to) {
    if (host.family == HostAddress::Family::kIpv4) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(to);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = host.Ipv4Address();
        return sizeof v4;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    std::memcpy(v6.sin6_addr.s6_addr, host.bytes.data(), host.bytes.size());
    v6.sin6_scope_id = host.scope;
    return sizeof v6;
}

// The reply's sender is the probed host (the zone aside: the kernel sets it on every link-local sender).
[[nodiscard]] bool SentBy(const sockaddr_storage& from, const HostAddress& host) {
    if (host.family == HostAddress::Family::kIpv4) {
        return from.ss_family == AF_INET &&
               reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr == host.Ipv4Address();
    }
    return from.ss_family == AF_INET6 && std::memcmp(reinterpret_cast<const sockaddr_in6&>(from).sin6_addr.s6_addr,
                                                     host.bytes.data(), host.bytes.size()) == 0;
}

// An echo reply of the given type, code 0, to our request.
[[nodiscard]] bool IsOurEchoReply(std::span<const std::byte> message, std::uint8_t replyType,
                                  const ExpectedReply& expected) {
    if (message.size() < kEchoHeaderSize || ByteAt(message, 0) != replyType || ByteAt(message, 1) != 0) {
        return false;
    }
    if (expected.checkIdentifier && BigEndian16At(message, 4) != expected.identifier) {
        return false;
    }
    return BigEndian16At(message, 6) == expected.sequence;
}

}  // namespace

int OpenIcmpSocket(SocketKind kind, HostAddress::Family family) {
    const int type = (kind == SocketKind::kDatagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    if (family == HostAddress::Family::kIpv6) {
        return ::socket(AF_INET6, type, IPPROTO_ICMPV6);
    }
    return ::socket(AF_INET, type, IPPROTO_ICMP);
}

KindChoice::Decision KindChoice::Decide() const {
    // The datagram kind needs no privilege and sees only our own replies, so it wins whenever the
    // system lets us have it; a passing shortage must not push the process onto raw sockets for good.
    const int datagram = trial_(SocketKind::kDatagram);
    if (datagram == 0) {
        return Decision::kDatagram;
    }
    if (IsPassingFailure(datagram)) {
        return Decision::kUndecided;
    }
    const int raw = trial_(SocketKind::kRaw);
    if (raw == 0) {
        return Decision::kRaw;
    }
    if (IsPassingFailure(raw)) {
        return Decision::kUndecided;
    }
    // Either kind refused for want of permission can still be granted (ping_group_range, cap_net_raw);
    // the explanation in the log is about that and nothing else.
    if (IsPermissionRefusal(datagram) || IsPermissionRefusal(raw)) {
        return Decision::kNoPermission;
    }
    return Decision::kUnsupported;
}

KindChoice::Decision KindChoice::Current() {
    const Decision decided = decision_.load(std::memory_order_acquire);
    if (decided != Decision::kUndecided) {
        return decided;
    }
    const std::lock_guard lock{mutex_};
    Decision decision = decision_.load(std::memory_order_relaxed);
    if (decision == Decision::kUndecided) {
        decision = Decide();
        decision_.store(decision, std::memory_order_release);
    }
    return decision;
}

std::optional<SocketKind> KindChoice::Kind() {
    switch (Current()) {
        case Decision::kDatagram:
            return SocketKind::kDatagram;
        case Decision::kRaw:
            return SocketKind::kRaw;
        case Decision::kUndecided:
        case Decision::kNoPermission:
        case Decision::kUnsupported:
            break;
    }
    return std::nullopt;
}

bool KindChoice::PermissionRefused() {
    return Current() == Decision::kNoPermission;
}

void KindChoice::AskAgain() {
    // Without the lock: the GUI thread calls this and must not wait while a worker asks the system. A
    // decision being made at this moment is fresh anyway.
    Decision refused = Decision::kNoPermission;
    decision_.compare_exchange_strong(refused, Decision::kUndecided, std::memory_order_acq_rel);
}

KindChoice& ProcessKindChoice() {
    // Never destroyed: poll workers that nobody joins may still ask it while the process ends.
    static auto* choice = new KindChoice{TryRealSocket};
    return *choice;
}

std::uint16_t ProcessIdentifier() {
    static const std::uint16_t identifier = prober::RandomUint16();
    return identifier;
}

std::uint16_t InternetChecksum(std::span<const std::byte> data) {
    return htons(prober::InternetChecksum(data));
}

bool IsExpectedReply(std::span<const std::byte> datagram, SocketKind kind, std::uint32_t source,
                     const ExpectedReply& expected) {
    if (source != expected.address) {
        return false;
    }
    std::span<const std::byte> message = datagram;
    if (kind == SocketKind::kRaw) {
        const std::optional<std::span<const std::byte>> payload = prober::Ipv4Payload(datagram);
        if (!payload) {
            return false;
        }
        message = *payload;
    }
    return IsOurEchoReply(message, prober::kEchoReplyV4, expected);
}

bool IsExpectedIpv6Reply(std::span<const std::byte> datagram, const ExpectedReply& expected) {
    return IsOurEchoReply(datagram, prober::kEchoReplyV6, expected);
}

std::int32_t ProbeAddress(SocketKind kind, std::uint32_t address, std::int32_t timeoutMs) {
    return ProbeAddress(kind, HostAddress::Ipv4(address), timeoutMs);
}

std::int32_t ProbeAddress(SocketKind kind, const HostAddress& host, std::int32_t timeoutMs) {
    const bool ipv6 = host.family == HostAddress::Family::kIpv6;
    PooledSocket socket{kind, host.family};
    if (socket.get() < 0) {
        return -1;
    }

    const ExpectedReply expected{
        .address = ipv6 ? 0 : host.Ipv4Address(),
        // A datagram socket puts its own "port" here whatever we send.
        .identifier = socket.identifier(),
        .sequence = NextSequence().fetch_add(1, std::memory_order_relaxed),
        .checkIdentifier = kind == SocketKind::kRaw,
    };

    // The ICMPv6 checksum covers a pseudo-header only the kernel knows; it fills it in on both kinds.
    const auto request = prober::EchoRequest(ipv6 ? AF_INET6 : AF_INET,
                                             {.identifier = expected.identifier, .sequence = expected.sequence});
    sockaddr_storage to{};
    const socklen_t toSize = Destination(host, to);
    const auto* const destination = reinterpret_cast<const sockaddr*>(&to);

    Clock::time_point sent;
    std::chrono::nanoseconds sentRealtime{};
    for (bool retried = false;;) {
        // Both clocks as close to the send as they get: the wall clock is the kernel's receive stamps'
        // own, the monotonic one the measure a step of the wall clock cannot spoil.
        sent = Clock::now();
        sentRealtime = prober::RealtimeNow();
        if (::sendto(socket.get(), request.data(), request.size(), 0, destination, toSize) >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        // An error report about an earlier probe that came in after the drain fails the send instead of
        // a read, and the failed send clears it: the next try tells whether this request can go out.
        if (!retried && prober::IsErrorReport(errno)) {
            retried = true;
            continue;
        }
        if (!IsRefusedDestination(errno)) {
            socket.Discard();
        }
        return -1;  // no route (loopback down), prohibited, out of buffers: nothing went out
    }
    const Clock::time_point deadline = sent + std::chrono::milliseconds{std::max(timeoutMs, 0)};

    // Room for the largest IP header and an echo header: our reply carries nothing more.
    std::array<std::byte, 60 + 16> buffer;
    // Once the wait is over, what is queued is read once more: a reply the kernel took in before the
    // deadline still counts when this thread woke too late for it.
    bool waitOver = false;
    for (;;) {
        // Read before waiting: on loopback the reply is usually queued before sendto returns, and a
        // timeout of 0 still takes a reply that is already there.
        sockaddr_storage from{};
        std::optional<std::chrono::nanoseconds> arrived;
        const ssize_t received = prober::ReceiveStamped(socket.get(), buffer, from, arrived);
        if (received >= 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent);
            // A longer datagram is cut to the buffer and received is its cut length.
            const std::span<const std::byte> datagram{buffer.data(), static_cast<std::size_t>(received)};
            const bool ours =
                SentBy(from, host) && (ipv6 ? IsExpectedIpv6Reply(datagram, expected)
                                            : IsExpectedReply(datagram, kind, host.Ipv4Address(), expected));
            if (ours) {
                if (const std::optional<std::int32_t> ms =
                        prober::ReplyRoundTrip(arrived, sentRealtime, elapsed, prober::RealtimeNow(), timeoutMs)) {
                    return *ms;
                }
            }
            continue;
        }
        // EAGAIN: nothing queued. An error report, which the read has just cleared, is not a reply, so
        // keep waiting. Any other error leaves the socket in doubt.
        if (errno == EINTR || prober::IsErrorReport(errno)) {
            continue;
        }
        if (errno != EAGAIN) {
            socket.Discard();
            return -1;
        }
        if (waitOver) {
            return -1;
        }
        const std::optional<timespec> left = TimeLeft(deadline);
        if (!left) {
            waitOver = true;
            continue;
        }
        pollfd readable{socket.get(), POLLIN, 0};
        const int ready = ::ppoll(&readable, 1, &*left, nullptr);
        if (ready == 0) {
            waitOver = true;
        } else if (ready < 0 && errno != EINTR) {
            socket.Discard();
            return -1;
        }
    }
}

}  // namespace quorvel::icmp
