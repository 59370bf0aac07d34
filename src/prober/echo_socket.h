#pragma once

// The ICMP sockets echo requests go out on, of either kind and family, and what is done with them
// besides the exchange itself: opening, filtering, draining, reading with the kernel's receive time.

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "prober/echo_packet.h"

namespace quorvel::prober {

enum class SocketKind {
    // socket(family, SOCK_DGRAM, IPPROTO_ICMP[V6]): no privilege needed where net.ipv4.ping_group_range
    // admits our group (it covers both families). The kernel owns the identifier and hands us only
    // replies to our own requests.
    kDatagram,
    // socket(family, SOCK_RAW, IPPROTO_ICMP[V6]): needs CAP_NET_RAW and receives every ICMP packet of
    // the host (every echo reply for ICMPv6), with the IP header for IPv4.
    kRaw,
};

// One kind of socket in one family: everything about it that differs from the others, so that the code
// using it need not ask. Like ping's table of functions per family, one row for each.
struct EchoSocketType {
    SocketKind kind = SocketKind::kDatagram;
    int family = AF_INET;
    int type = SOCK_DGRAM;
    int protocol = 0;
    ReplyForm reply;
    // Raw sockets see others' traffic and get a kernel filter and an identifier of their own.
    bool filtered = false;
    // The row's place in the table, 0 to kEchoSocketTypes - 1, for tables kept per row.
    std::size_t row = 0;
};

inline constexpr std::size_t kEchoSocketTypes = 4;

// The row for a kind in a family (AF_INET or AF_INET6).
[[nodiscard]] const EchoSocketType& EchoSocketTypeOf(SocketKind kind, int family);

// A socket of that type (non-blocking, close-on-exec), or -1 with errno set.
[[nodiscard]] int OpenEchoSocket(const EchoSocketType& type);

// Readies a socket of that type for echoes: the kernel stamps every datagram with its receive time, and a
// raw socket keeps only echo replies carrying identifier.
void PrepareForEcho(int fd, const EchoSocketType& type, std::uint16_t identifier);

// The reply's sender is the probed host: the same family and address (the zone aside, which the kernel
// sets on every link-local sender).
[[nodiscard]] bool SameHost(const sockaddr_storage& from, const sockaddr_storage& to);

// The errors a read or a send on an ICMP socket gives for an ICMP error report the kernel holds for
// the socket (destination unreachable, time exceeded, parameter problem and their ICMPv6 kin). The
// call that returns one clears it; none says anything against the socket.
[[nodiscard]] bool IsErrorReport(int error);

// Throws away what is queued on an ICMP socket: replies to earlier requests that came after their wait
// had ended, error reports about them, and on a new raw socket whatever slipped in before its filter was
// in place. False when the socket gives an error that is none of these.
[[nodiscard]] bool DrainQueue(int fd);

// Asks the kernel to stamp every datagram of the socket with its receive time.
void StampReceiveTimes(int fd);

// One datagram from a socket that stamps (cut to buffer when longer): its length as read, or -1 with
// errno set. from gets the sender, arrived the kernel's receive time when it gave one.
[[nodiscard]] ssize_t ReceiveStamped(int fd, std::span<std::byte> buffer, sockaddr_storage& from,
                                     std::optional<std::chrono::nanoseconds>& arrived);

}  // namespace quorvel::prober
