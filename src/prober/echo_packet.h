#pragma once

// Echo requests and replies as bytes, for both families and both kinds of socket, apart from any socket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::prober {

inline constexpr std::uint8_t kEchoRequestV4 = 8;
inline constexpr std::uint8_t kEchoReplyV4 = 0;
inline constexpr std::uint8_t kEchoRequestV6 = 128;
inline constexpr std::uint8_t kEchoReplyV6 = 129;
inline constexpr std::size_t kEchoHeaderSize = 8;

// The Internet checksum (RFC 1071) of data, as the value to write big-endian into a header.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> data);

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

// How a socket hands over an echo reply.
struct ReplyForm {
    std::uint8_t replyType = kEchoReplyV4;
    // The IP header comes first: raw IPv4 sockets only.
    bool ipHeader = false;
    // The kernel puts its own identifier into requests and hands over only replies carrying it, so the
    // one in the reply is no concern of ours: datagram sockets.
    bool kernelIdentifier = false;
};

// True when datagram, as a socket of that form hands it over, is an echo reply with code 0 to our
// request: our sequence, and our identifier where it is ours to check. Error reports (which quote our
// request), echo requests seen on loopback and other processes' replies are not.
[[nodiscard]] bool IsEchoReply(const ReplyForm& form, std::span<const std::byte> datagram, EchoId id);

}  // namespace quorvel::prober
