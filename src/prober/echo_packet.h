#pragma once

// Echo requests and replies as bytes, for both families, apart from any socket.

#include <linux/filter.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::prober {

inline constexpr std::uint8_t kEchoRequestV4 = 8;
inline constexpr std::uint8_t kEchoReplyV4 = 0;
inline constexpr std::uint8_t kEchoRequestV6 = 128;
inline constexpr std::uint8_t kEchoReplyV6 = 129;
inline constexpr std::size_t kEchoHeaderSize = 8;

// The Internet checksum (RFC 1071) of data, as the value to write big-endian into a header.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> data);

// A span in whole milliseconds, rounded down: a reply within the first millisecond is 0. A negative
// span (a clock oddity) is 0; one beyond the 32-bit range is the largest value.
[[nodiscard]] std::int32_t WholeMilliseconds(std::chrono::nanoseconds span);

// A fresh 16-bit value, different in every process: echo identifiers, first sequences.
[[nodiscard]] std::uint16_t RandomUint16();

struct EchoId {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// The eight bytes of an echo request with no data. The IPv4 checksum is filled in; for IPv6 the kernel
// computes it over the pseudo-header, which it alone knows.
[[nodiscard]] std::array<std::byte, kEchoHeaderSize> EchoRequest(int family, EchoId id);

// The ICMP message in an IPv4 datagram as a raw socket hands it over: what follows a well-formed IP
// header; nothing for anything else.
[[nodiscard]] std::optional<std::span<const std::byte>> Ipv4Payload(std::span<const std::byte> datagram);

// True when datagram, as a raw socket of that family hands it over (IPv4 with its IP header, IPv6
// without), is an echo reply with code 0, our identifier and our sequence.
[[nodiscard]] bool IsEchoReply(int family, std::span<const std::byte> datagram, EchoId id);

// A classic BPF program for a raw IPv4 ICMP socket (which sees every ICMP packet of the host) that
// keeps only echo replies with code 0 and our identifier, and, when given, our sequence and the probed
// source (host byte order); the kernel drops everything else before it is queued.
[[nodiscard]] std::vector<sock_filter> EchoReplyFilter(std::uint16_t identifier,
                                                       std::optional<std::uint16_t> sequence = std::nullopt,
                                                       std::optional<std::uint32_t> source = std::nullopt);

// The same for a raw ICMPv6 socket, whose filter sees no IP header: echo replies with code 0 and our
// identifier.
[[nodiscard]] std::vector<sock_filter> Icmp6EchoReplyFilter(std::uint16_t identifier);

// The round trip in whole milliseconds, rounded down. The kernel's receive time (CLOCK_REALTIME, like
// sentRealtime) is the closer measure, but the wall clock may be set while we wait; a span that is
// negative or longer than the monotonic one is then no measure, and the monotonic span is taken.
[[nodiscard]] std::int32_t RoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                                 std::chrono::nanoseconds sentRealtime,
                                                 std::chrono::nanoseconds monotonicElapsed);

// The round trip of a reply read after the deadline (the reader woke late on a busy machine), read
// monotonicElapsed after the send and at readRealtime on the wall clock: it counts when the kernel's
// receive time lies within timeoutMs of the send. Should the wall clock have been set between the send
// and the reply, the reply's age at the read, on the monotonic span, tells instead. Without a receive
// time, or with one no clock makes sense of, there is no telling, and it does not.
[[nodiscard]] std::optional<std::int32_t> LateRoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                                                    std::chrono::nanoseconds sentRealtime,
                                                                    std::chrono::nanoseconds monotonicElapsed,
                                                                    std::chrono::nanoseconds readRealtime,
                                                                    std::int32_t timeoutMs);

// The round trip of our reply, or nothing when the kernel took it in later than timeoutMs after the
// send, however the wait ended: a wait may report the socket ready long after its deadline, when the
// reader got the CPU late and the reply had come in meanwhile. A reply read by the deadline came by
// then (RoundTripMilliseconds); one read after it counts only as LateRoundTripMilliseconds says. A
// timeout of 0 or less waits for nothing; a reply already queued counts for it when the kernel took it
// in within the first millisecond after the send, a round trip of 0.
[[nodiscard]] std::optional<std::int32_t> ReplyRoundTrip(std::optional<std::chrono::nanoseconds> received,
                                                         std::chrono::nanoseconds sentRealtime,
                                                         std::chrono::nanoseconds monotonicElapsed,
                                                         std::chrono::nanoseconds readRealtime, std::int32_t timeoutMs);

// CLOCK_REALTIME now, the clock of the kernel's receive times.
[[nodiscard]] std::chrono::nanoseconds RealtimeNow();

// Keeps everything but echo replies with code 0 and our identifier out of a raw socket of that family,
// which otherwise gets a copy of every ICMP packet (IPv4) or every echo reply (IPv6) the host receives,
// so that others' traffic neither wakes the reader nor fills the queue. The sender and the sequence
// are checked as replies are read, which lets one filter serve every request on the socket. The filter
// is locked in place.
void KeepOnlyEchoReplies(int fd, int family, std::uint16_t identifier);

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
