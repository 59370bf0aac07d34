#pragma once

// Reading the parts of a numeric address that the prober and the program's host lookup both need.
// Nothing here asks a name server.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::prober {

// The zone of a link-local IPv6 address: an interface index, or the name of an interface the kernel
// knows, as its index; nothing for anything else.
[[nodiscard]] std::optional<std::uint32_t> ParseZone(std::string_view zone);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d), which names an IPv4 host.
[[nodiscard]] bool IsIpv4Mapped(const in6_addr& address);

// The IPv4 address, network byte order, inside a mapped one.
[[nodiscard]] std::uint32_t MappedIpv4(const in6_addr& address);

}  // namespace quorvel::prober
