/*
 * Turns a zone into an interface index, digits as the index itself and other text as an interface
 * name the kernel looks up, and finds the IPv4 address inside a mapped IPv6 one.
 */
#include "prober/numeric_address.h"

#include <net/if.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace quorvel::prober {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

std::optional<std::uint32_t> ParseZone(std::string_view zone) {
    // Digits are the index: "3" gives 3, while "0" or a value past uint32 is refused.
    if (!zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint32_t index = 0;
        const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
        if (error != std::errc{} || end != zone.data() + zone.size() || index == 0) {
            return std::nullopt;
        }
        return index;
    }
    // A name must leave room for its terminating NUL within IF_NAMESIZE.
    if (zone.empty() || zone.size() >= IF_NAMESIZE) {
        return std::nullopt;
    }
    const std::string name{zone};
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) {
        return std::nullopt;
    }
    return index;
}

bool IsIpv4Mapped(const in6_addr& address) {
    return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.s6_addr);
}

std::uint32_t MappedIpv4(const in6_addr& address) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address.s6_addr + kMappedPrefix.size(), sizeof v4);
    return v4;
}

}  // namespace quorvel::prober
