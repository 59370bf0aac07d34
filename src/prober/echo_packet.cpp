#include "prober/echo_packet.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace quorvel::prober {
namespace {

constexpr std::size_t kMinIpv4HeaderSize = 20;

[[nodiscard]] std::uint8_t ByteAt(std::span<const std::byte> data, std::size_t offset) {
    return std::to_integer<std::uint8_t>(data[offset]);
}

[[nodiscard]] std::uint16_t BigEndian16At(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint16_t>(ByteAt(data, offset) << 8 | ByteAt(data, offset + 1));
}

void PutBigEndian16(std::span<std::byte> data, std::size_t offset, std::uint16_t value) {
    data[offset] = static_cast<std::byte>(value >> 8);
    data[offset + 1] = static_cast<std::byte>(value & 0xFF);
}

// RFC 1071 over an even number of bytes.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        sum += BigEndian16At(data, i);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

std::array<std::byte, kEchoHeaderSize> EchoRequest(int family, EchoId id) {
    std::array<std::byte, kEchoHeaderSize> packet{};
    packet[0] = static_cast<std::byte>(family == AF_INET ? kEchoRequestV4 : kEchoRequestV6);
    PutBigEndian16(packet, 4, id.identifier);
    PutBigEndian16(packet, 6, id.sequence);
    if (family == AF_INET) {
        PutBigEndian16(packet, 2, InternetChecksum(packet));
    }
    return packet;
}

bool IsEchoReply(int family, std::span<const std::byte> datagram, EchoId id) {
    std::span<const std::byte> message = datagram;
    if (family == AF_INET) {
        if (datagram.size() < kMinIpv4HeaderSize || ByteAt(datagram, 0) >> 4 != 4) {
            return false;
        }
        const std::size_t headerSize = static_cast<std::size_t>(ByteAt(datagram, 0) & 0x0F) * 4;
        if (headerSize < kMinIpv4HeaderSize || headerSize > datagram.size()) {
            return false;
        }
        message = datagram.subspan(headerSize);
    }
    const std::uint8_t replyType = family == AF_INET ? kEchoReplyV4 : kEchoReplyV6;
    return message.size() >= kEchoHeaderSize && ByteAt(message, 0) == replyType && ByteAt(message, 1) == 0 &&
           BigEndian16At(message, 4) == id.identifier && BigEndian16At(message, 6) == id.sequence;
}

std::int32_t RoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                   std::chrono::nanoseconds sentRealtime, std::chrono::nanoseconds monotonicElapsed) {
    std::chrono::nanoseconds span = std::max(monotonicElapsed, std::chrono::nanoseconds::zero());
    if (received && *received >= sentRealtime && *received - sentRealtime <= span) {
        span = *received - sentRealtime;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return static_cast<std::int32_t>(std::min<decltype(ms)>(ms, INT32_MAX));
}

}  // namespace quorvel::prober
