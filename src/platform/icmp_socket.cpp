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
#include "prober/echo_exchange.h"
#include "prober/echo_packet.h"

namespace quorvel::icmp {
namespace {

using Clock = std::chrono::steady_clock;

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

// The program's thread waits on its socket alone.
class SocketWait final : public prober::ReplyWait {
public:
    [[nodiscard]] Result Until(int fd, Clock::time_point deadline) override {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return Result::kTimedOut;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::ppoll(&readable, 1, &wait, nullptr);
        if (ready == 0) {
            return Result::kTimedOut;
        }
        return ready > 0 || errno == EINTR ? Result::kReadable : Result::kFailed;
    }
};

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

}  // namespace

int OpenIcmpSocket(SocketKind kind, HostAddress::Family family) {
    return prober::OpenEchoSocket(prober::EchoSocketTypeOf(kind, AddressFamily(family)));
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

std::int32_t ProbeAddress(SocketKind kind, const HostAddress& host, std::int32_t timeoutMs) {
    PooledSocket socket{kind, host.family};
    if (socket.get() < 0) {
        return -1;
    }
    sockaddr_storage to{};
    const socklen_t toSize = Destination(host, to);
    // A datagram socket puts its own "port" in as the identifier whatever we send.
    const prober::EchoId id{socket.identifier(), NextSequence().fetch_add(1, std::memory_order_relaxed)};
    SocketWait wait;
    const prober::Exchanged exchanged = prober::ExchangeEcho(socket.get(), prober::EchoSocketTypeOf(kind, to.ss_family),
                                                             to, toSize, id, timeoutMs, wait);
    switch (exchanged.end) {
        case prober::Exchanged::End::kReply:
            return exchanged.ms;
        case prober::Exchanged::End::kNoReply:
        case prober::Exchanged::End::kClosed:
            break;
        case prober::Exchanged::End::kNotSent:
            // No route (loopback down), prohibited, out of buffers: nothing went out.
            if (!IsRefusedDestination(exchanged.error)) {
                socket.Discard();
            }
            break;
        case prober::Exchanged::End::kSocketInDoubt:
            socket.Discard();
            break;
    }
    return -1;
}

}  // namespace quorvel::icmp
