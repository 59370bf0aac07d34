#pragma once

// The kernel filters that keep others' ICMP traffic off our raw sockets.

#include <linux/filter.h>

#include <cstdint>
#include <vector>

namespace quorvel::prober {

// A classic BPF program for a raw IPv4 ICMP socket (which sees every ICMP packet of the host) that
// keeps only echo replies with code 0 and our identifier; the kernel drops everything else before it
// is queued.
[[nodiscard]] std::vector<sock_filter> EchoReplyFilter(std::uint16_t identifier);

// The same for a raw ICMPv6 socket, whose filter sees no IP header: echo replies with code 0 and our
// identifier.
[[nodiscard]] std::vector<sock_filter> Icmp6EchoReplyFilter(std::uint16_t identifier);

// Keeps everything but echo replies with code 0 and our identifier out of a raw socket of that family,
// which otherwise gets a copy of every ICMP packet (IPv4) or every echo reply (IPv6) the host receives,
// so that others' traffic neither wakes the reader nor fills the queue. The sender and the sequence
// are checked as replies are read, which lets one filter serve every request on the socket. The filter
// is locked in place.
void KeepOnlyEchoReplies(int fd, int family, std::uint16_t identifier);

}  // namespace quorvel::prober
