#include "prober/request.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "prober/numeric_address.h"

namespace quorvel::prober {
namespace {

[[nodiscard]] bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Addresses that do not name one host we may ask. In 0.0.0.0/8 ("this network") the kernel would send
// to ourselves or nowhere; 224.0.0.0/4 reaches a group, 255.255.255.255 every host on the link; and
// 240.0.0.0/4 is reserved and never assigned, so nothing there is a server to watch. A directed
// broadcast (the last address of some subnet) cannot be told from the address alone: the kernel
// refuses it, since the prober never sets SO_BROADCAST.
[[nodiscard]] bool IsUnicastIpv4(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    const std::uint32_t first = host >> 24;
    return first != 0 && first < 224;
}

// :: is no host; ff00::/8 is multicast. An IPv4-mapped address (::ffff:a.b.c.d) would reach an IPv4
// host through the IPv6 socket and so around the IPv4 checks above; the IPv4 form is the one to send.
[[nodiscard]] bool IsUnicastIpv6(const in6_addr& address) {
    return !IN6_IS_ADDR_UNSPECIFIED(&address) && address.s6_addr[0] != 0xFF && !IsIpv4Mapped(address);
}

[[nodiscard]] std::optional<std::int32_t> ParseTimeout(std::string_view text) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (!IsDigits(digits)) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view text) {
    // inet_pton and if_nametoindex take terminated strings: a NUL inside would cut the text, and what
    // it cut off would go unchecked. Longer texts are no address.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Target target;
    const std::size_t percent = text.find('%');
    const std::string address{text.substr(0, percent)};

    in_addr v4{};
    if (percent == std::string_view::npos && ::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        if (!IsUnicastIpv4(v4)) {
            return std::nullopt;
        }
        auto* to = reinterpret_cast<sockaddr_in*>(&target.address);
        to->sin_family = AF_INET;
        to->sin_addr = v4;
        target.size = sizeof(sockaddr_in);
        return target;
    }

    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IsUnicastIpv6(v6)) {
        return std::nullopt;
    }
    auto* to = reinterpret_cast<sockaddr_in6*>(&target.address);
    to->sin6_family = AF_INET6;
    to->sin6_addr = v6;
    if (percent != std::string_view::npos) {
        const std::optional<std::uint32_t> zone = ParseZone(text.substr(percent + 1));
        if (!zone) {
            return std::nullopt;
        }
        to->sin6_scope_id = *zone;
    }
    target.size = sizeof(sockaddr_in6);
    return target;
}

std::optional<Request> ParseRequest(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<Target> target = ParseTarget(line.substr(0, space));
    const std::optional<std::int32_t> timeout = ParseTimeout(line.substr(space + 1));
    if (!target || !timeout) {
        return std::nullopt;
    }
    return Request{*target, *timeout};
}

void LineReader::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            Line line{discarding_ ? Kind::kOversize : Kind::kLine, discarding_ ? std::string{} : std::move(current_)};
            completeBytes_ += line.text.size() + 1;
            complete_.push_back(std::move(line));
            current_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            current_.push_back(c);
            // Counting the newline still to come, the line no longer fits.
            if (current_.size() + 1 > kMaxLineSize) {
                current_.clear();
                discarding_ = true;
            }
        }
    }
}

std::optional<LineReader::Line> LineReader::Next() {
    if (complete_.empty()) {
        return std::nullopt;
    }
    Line line = std::move(complete_.front());
    complete_.pop_front();
    completeBytes_ -= line.text.size() + 1;
    return line;
}

}  // namespace quorvel::prober
