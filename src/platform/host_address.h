#pragma once

// Reading a host as the user wrote it: the IPv4 forms, an IPv6 literal with its zone, and else the
// lookup of a name. Zones and mapped addresses are read by the code the prober shares
// (prober/numeric_address.h); the lookup is the program's alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// The one address a host is probed at: IPv4 whenever the host has an IPv4 address at all, IPv6 only
// for an IPv6 literal or a name that has nothing but IPv6 addresses.
struct HostAddress {
    enum class Family { kIpv4, kIpv6 };

    Family family = Family::kIpv4;
    // IPv4: the first four bytes, network order; IPv6: all sixteen.
    std::array<std::uint8_t, 16> bytes{};
    // The interface of a link-local IPv6 address (its zone), 0 for none.
    std::uint32_t scope = 0;

    [[nodiscard]] static HostAddress Ipv4(std::uint32_t networkOrder);
    // The IPv4 address in network byte order; only for kIpv4.
    [[nodiscard]] std::uint32_t Ipv4Address() const;

    friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// AF_INET or AF_INET6.
[[nodiscard]] int AddressFamily(HostAddress::Family family);

// A numeric IPv4 host under the classic inet_aton rules (a.b.c.d, a.b.c, a.b, a; octal and hex
// parts), in network byte order. Only the text itself is read: no lookup.
[[nodiscard]] std::optional<std::uint32_t> ParseNumericIpv4(const std::string& host);

// An IPv6 literal, "<address>" or "<address>%<zone>" with the zone an interface index or the name of an
// interface this machine has. The unspecified address and multicast name no one host and are refused.
// An IPv4-mapped literal (::ffff:a.b.c.d) is the IPv4 host it names. Only the text is read.
[[nodiscard]] std::optional<HostAddress> ParseNumericIpv6(const std::string& host);

// The address to probe host at: a classic IPv4 form, else an IPv6 literal, else the first IPv4
// address the resolver knows for the name, else its first IPv6 one. Thread-safe.
[[nodiscard]] std::optional<HostAddress> ResolveHost(const std::string& host);

// The address as numeric text ("127.0.0.1", "fe80::1%2"), as quorvel-prober takes it.
[[nodiscard]] std::string NumericText(const HostAddress& address);

}  // namespace quorvel
