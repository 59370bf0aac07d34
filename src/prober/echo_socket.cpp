/*
 * Describes the four kinds of echo socket and the socket work around one exchange.
 * EchoSocketTypeOf picks an entry of kTypes; OpenEchoSocket opens it non-blocking, and
 * PrepareForEcho turns on receive stamps and, where the type asks, the reply filter. DrainQueue
 * empties what came before a request, and ReceiveStamped reads one datagram with its kernel
 * receive time. SameHost and IsErrorReport sort what was read.
 */
#include "prober/echo_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "prober/reply_filter.h"

namespace quorvel::prober {
namespace {

// The order is what EchoSocketTypeOf indexes: datagram IPv4, datagram IPv6, raw IPv4, raw IPv6.
constexpr std::array<EchoSocketType, kEchoSocketTypes> kTypes{{
    {SocketKind::kDatagram, AF_INET, SOCK_DGRAM, IPPROTO_ICMP, {kEchoReplyV4, false, true}, false, 0},
    {SocketKind::kDatagram, AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6, {kEchoReplyV6, false, true}, false, 1},
    {SocketKind::kRaw, AF_INET, SOCK_RAW, IPPROTO_ICMP, {kEchoReplyV4, true, false}, true, 2},
    // A raw ICMPv6 socket hands over the ICMPv6 message alone.
    {SocketKind::kRaw, AF_INET6, SOCK_RAW, IPPROTO_ICMPV6, {kEchoReplyV6, false, false}, true, 3},
}};

}  // namespace

const EchoSocketType& EchoSocketTypeOf(SocketKind kind, int family) {
    // Any family other than AF_INET6 maps to an IPv4 entry; raw with AF_INET6 gives 2 + 1 = 3.
    return kTypes[(kind == SocketKind::kRaw ? 2 : 0) + (family == AF_INET6 ? 1 : 0)];
}

int OpenEchoSocket(const EchoSocketType& type) {
    // Non-blocking, so an empty queue shows as EAGAIN, which ExchangeEcho and DrainQueue take as
    // the cue to wait or stop. The result is -1 with errno on failure.
    return ::socket(type.family, type.type | SOCK_NONBLOCK | SOCK_CLOEXEC, type.protocol);
}

void PrepareForEcho(int fd, const EchoSocketType& type, std::uint16_t identifier) {
    // The kernel's receive time, free of the delay before the reader gets to read.
    StampReceiveTimes(fd);
    if (type.filtered) {
        KeepOnlyEchoReplies(fd, type.family, identifier);
    }
}

bool SameHost(const sockaddr_storage& from, const sockaddr_storage& to) {
    // Addresses alone are compared, not ports or the IPv6 scope; any family other than the two
    // gives false.
    if (from.ss_family != to.ss_family) {
        return false;
    }
    if (from.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(to).sin_addr.s_addr;
    }
    return from.ss_family == AF_INET6 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(to).sin6_addr, sizeof(in6_addr)) == 0;
}

bool IsErrorReport(int error) {
    // The errors that a pending network error report raises on the next call; callers carry on
    // after one rather than give the socket up.
    switch (error) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case ENOPROTOOPT:
        case ECONNREFUSED:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case EACCES:
        case EPROTO:
        case EREMOTEIO:
            return true;
        default:
            return false;
    }
}

bool DrainQueue(int fd) {
    // The bound only keeps a flood that goes on arriving from holding the caller here; what is left is
    // sorted out by identifier and sequence as it is read.
    constexpr int kBound = 4096;
    std::byte discarded{};
    for (int i = 0; i < kBound; ++i) {
        // A one-byte read still takes the whole datagram off the queue. Reads ending in EINTR or
        // an error report count towards the bound and go on.
        if (::recv(fd, &discarded, 1, 0) < 0 && errno != EINTR && !IsErrorReport(errno)) {
            // True only when the queue ran empty; any other error means it could not be drained.
            return errno == EAGAIN;
        }
    }
    return true;
}

void StampReceiveTimes(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

ssize_t ReceiveStamped(int fd, std::span<std::byte> buffer, sockaddr_storage& from,
                       std::optional<std::chrono::nanoseconds>& arrived) {
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec)) + 64> control;
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    // Reset first, so that a failed read or an unstamped datagram carries nothing over from the
    // previous call.
    from = {};
    arrived.reset();
    const ssize_t received = ::recvmsg(fd, &message, 0);
    if (received < 0) {
        return received;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS &&
            entry->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
            // Realtime nanoseconds since the epoch: tv_sec 5 with tv_nsec 250000000 becomes
            // 5250000000 ns.
            arrived = std::chrono::seconds{stamp.tv_sec} + std::chrono::nanoseconds{stamp.tv_nsec};
        }
    }
    return received;
}

}  // namespace quorvel::prober
