#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/ipv4_address.h"
#include "prober/request.h"

namespace quorvel {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// An IPv6 address as the host to probe: a mapped IPv4 address goes out as IPv4, since an ICMPv6
// request cannot reach an IPv4 host.
[[nodiscard]] std::optional<HostAddress> FromIpv6(const in6_addr& address, std::uint32_t scope) {
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_MULTICAST(&address)) {
        return std::nullopt;
    }
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.s6_addr)) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, address.s6_addr + kMappedPrefix.size(), sizeof v4);
        return HostAddress::Ipv4(v4);
    }
    HostAddress host;
    host.family = HostAddress::Family::kIpv6;
    std::memcpy(host.bytes.data(), address.s6_addr, host.bytes.size());
    host.scope = scope;
    return host;
}

// The first IPv6 address the resolver has for a name.
[[nodiscard]] std::optional<HostAddress> ResolveIpv6(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::optional<HostAddress> address;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 first{};
            std::memcpy(&first, entry->ai_addr, sizeof first);
            address = FromIpv6(first.sin6_addr, first.sin6_scope_id);
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

}  // namespace

HostAddress HostAddress::Ipv4(std::uint32_t networkOrder) {
    HostAddress host;
    std::memcpy(host.bytes.data(), &networkOrder, sizeof networkOrder);
    return host;
}

std::uint32_t HostAddress::Ipv4Address() const {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

int AddressFamily(HostAddress::Family family) {
    return family == HostAddress::Family::kIpv6 ? AF_INET6 : AF_INET;
}

std::optional<HostAddress> ParseNumericIpv6(const std::string& host) {
    // Both parts are handed on as C strings: a NUL inside would cut off text that goes unchecked.
    if (host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::size_t percent = host.find('%');
    const std::string text = host.substr(0, percent);
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    std::uint32_t scope = 0;
    if (percent != std::string::npos) {
        const std::optional<std::uint32_t> zone = prober::ParseZone(host.substr(percent + 1));
        if (!zone) {
            return std::nullopt;
        }
        scope = *zone;
    }
    return FromIpv6(address, scope);
}

std::optional<HostAddress> ResolveHost(const std::string& host) {
    if (const std::optional<std::uint32_t> numeric = ParseNumericIpv4(host)) {
        return HostAddress::Ipv4(*numeric);
    }
    // No host name holds a colon: such a text is an IPv6 literal or nothing, and no name server is
    // asked about it.
    if (host.find(':') != std::string::npos) {
        return ParseNumericIpv6(host);
    }
    if (const std::optional<std::uint32_t> v4 = ResolveIpv4(host)) {
        return HostAddress::Ipv4(*v4);
    }
    return ResolveIpv6(host);
}

std::string NumericText(const HostAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == HostAddress::Family::kIpv4) {
        const in_addr v4{address.Ipv4Address()};
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? std::string{text} : std::string{};
    }
    in6_addr v6{};
    std::memcpy(v6.s6_addr, address.bytes.data(), address.bytes.size());
    if (::inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) {
        return {};
    }
    return address.scope == 0 ? std::string{text} : std::string{text} + '%' + std::to_string(address.scope);
}

}  // namespace quorvel
