#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "prober/numeric_address.h"

namespace quorvel {
namespace {

// An IPv6 address as the host to probe: a mapped IPv4 address goes out as IPv4, since an ICMPv6
// request cannot reach an IPv4 host.
[[nodiscard]] std::optional<HostAddress> FromIpv6(const in6_addr& address, std::uint32_t scope) {
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_MULTICAST(&address)) {
        return std::nullopt;
    }
    if (prober::IsIpv4Mapped(address)) {
        return HostAddress::Ipv4(prober::MappedIpv4(address));
    }
    HostAddress host;
    host.family = HostAddress::Family::kIpv6;
    std::memcpy(host.bytes.data(), address.s6_addr, host.bytes.size());
    host.scope = scope;
    return host;
}

// The first address of that family (AF_INET or AF_INET6) the resolver has for a name. Thread-safe.
[[nodiscard]] std::optional<HostAddress> LookUp(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    // One entry per address rather than one per socket type. No AI_ADDRCONFIG: on a machine whose only
    // interface is loopback it would hide every IPv4 answer, "localhost" included.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::optional<HostAddress> address;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && family == AF_INET && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in first{};
            std::memcpy(&first, entry->ai_addr, sizeof first);
            address = HostAddress::Ipv4(first.sin_addr.s_addr);
            break;
        }
        if (entry->ai_family == AF_INET6 && family == AF_INET6 && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(sockaddr_in6)) {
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

std::optional<std::uint32_t> ParseNumericIpv4(const std::string& host) {
    // glibc's inet_aton is the classic parser (it also stops at white space and ignores what follows,
    // as the classic inet_addr did), and it is pure and thread-safe. It reads the host as a C string, up
    // to its first NUL byte; program texts never hold one.
    in_addr address{};
    if (::inet_aton(host.c_str(), &address) == 0) {
        return std::nullopt;
    }
    return address.s_addr;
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
        const std::optional<std::uint32_t> zone = prober::ParseZone(std::string_view{host}.substr(percent + 1));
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
    if (std::optional<HostAddress> v4 = LookUp(host, AF_INET)) {
        return v4;
    }
    return LookUp(host, AF_INET6);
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
