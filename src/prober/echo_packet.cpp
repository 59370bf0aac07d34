/*
 * Turns echo requests and replies into bytes and back, with no socket involved. EchoRequest lays
 * out the eight-byte header and, for IPv4, closes it with InternetChecksum, and RandomUint16
 * supplies identifiers. On the way back, IsEchoReply strips the IPv4 header through Ipv4Payload
 * when the ReplyForm says one comes first. It then checks type, code, sequence and, unless the
 * kernel owns it, the identifier.
 */
#include "prober/echo_packet.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "prober/packet_bytes.h"

namespace quorvel::prober {
namespace {

constexpr std::size_t kMinIpv4HeaderSize = 20;

using icmp_bytes::BigEndian16At;
using icmp_bytes::ByteAt;
using icmp_bytes::PutBigEndian16;

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::byte> data) {
    // Sums big-endian 16-bit words, with an odd last byte as the high half, then folds the carries
    // back in and complements: 0x0800, 0x0000, 0x1234 and 0x0001 sum to 0x1A35 and give 0xE5CA.
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) {
        sum += BigEndian16At(data, i);
    }
    if (i < data.size()) {
        sum += static_cast<std::uint32_t>(ByteAt(data, i)) << 8;
    }
    // A loop rather than one fold, because adding the carry can carry again: 0x1FFFF folds to
    // 0x10000 and only then to 0x0001.
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t RandomUint16() {
    std::uint16_t value = 0;
    // GRND_NONBLOCK keeps an early start from blocking; a short read counts as a failure.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // getrandom fails only on kernels older than 3.17 or before the entropy pool is first ready; then
    // the time, the PID and where the loader put our stack still set two processes apart, even if no
    // better than by chance.
    auto mixed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                 static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&value);
    // The finaliser of MurmurHash3: every input bit reaches the low 16 bits.
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDULL;
    mixed ^= mixed >> 33;
    mixed *= 0xC4CEB9FE1A85EC53ULL;
    mixed ^= mixed >> 33;
    return static_cast<std::uint16_t>(mixed);
}

std::array<std::byte, kEchoHeaderSize> EchoRequest(int family, EchoId id) {
    // Zero-initialised, so the checksum field reads zero while the checksum is summed over it;
    // identifier and sequence must be in place before that sum.
    std::array<std::byte, kEchoHeaderSize> packet{};
    packet[0] = static_cast<std::byte>(family == AF_INET ? kEchoRequestV4 : kEchoRequestV6);
    PutBigEndian16(packet, 4, id.identifier);
    PutBigEndian16(packet, 6, id.sequence);
    if (family == AF_INET) {
        PutBigEndian16(packet, 2, InternetChecksum(packet));
    }
    return packet;
}

std::optional<std::span<const std::byte>> Ipv4Payload(std::span<const std::byte> datagram) {
    if (datagram.size() < kMinIpv4HeaderSize || ByteAt(datagram, 0) >> 4 != 4) {
        return std::nullopt;
    }
    // The low nibble counts 32-bit words: a first byte of 0x45 gives 20 bytes and 0x4F gives 60,
    // while fewer than 5 words is rejected.
    const std::size_t headerSize = static_cast<std::size_t>(ByteAt(datagram, 0) & 0x0F) * 4;
    if (headerSize < kMinIpv4HeaderSize || headerSize > datagram.size()) {
        return std::nullopt;
    }
    return datagram.subspan(headerSize);
}

bool IsEchoReply(const ReplyForm& form, std::span<const std::byte> datagram, EchoId id) {
    std::span<const std::byte> message = datagram;
    if (form.ipHeader) {
        const std::optional<std::span<const std::byte>> payload = Ipv4Payload(datagram);
        if (!payload) {
            return false;
        }
        message = *payload;
    }
    if (message.size() < kEchoHeaderSize || ByteAt(message, 0) != form.replyType || ByteAt(message, 1) != 0) {
        return false;
    }
    return (form.kernelIdentifier || BigEndian16At(message, 4) == id.identifier) &&
           BigEndian16At(message, 6) == id.sequence;
}

}  // namespace quorvel::prober
