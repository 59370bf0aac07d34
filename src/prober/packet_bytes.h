#pragma once

// Reading and writing the big-endian fields of ICMP headers; shared by the program's own ICMP sockets
// and the prober.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::icmp_bytes {

[[nodiscard]] inline std::uint8_t ByteAt(std::span<const std::byte> data, std::size_t offset) {
    return std::to_integer<std::uint8_t>(data[offset]);
}

[[nodiscard]] inline std::uint16_t BigEndian16At(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<std::uint16_t>(ByteAt(data, offset) << 8 | ByteAt(data, offset + 1));
}

inline void PutBigEndian16(std::span<std::byte> data, std::size_t offset, std::uint16_t value) {
    data[offset] = static_cast<std::byte>(value >> 8);
    data[offset + 1] = static_cast<std::byte>(value & 0xFF);
}

}  // namespace quorvel::icmp_bytes
