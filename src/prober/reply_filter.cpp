#include "prober/reply_filter.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>

#include <cstddef>

#include "prober/echo_packet.h"

namespace quorvel::prober {
namespace {

// A load and the value it must equal.
struct FilterCheck {
    sock_filter load;
    std::uint32_t value;
};

// A classic BPF program that runs the loads of checks in order after the prologue and keeps a packet
// only when every one equals its value.
[[nodiscard]] std::vector<sock_filter> AllChecksPass(std::vector<sock_filter> program,
                                                     const std::vector<FilterCheck>& checks) {
    const std::size_t drop = program.size() + 2 * checks.size() + 1;
    for (const FilterCheck& check : checks) {
        program.push_back(check.load);
        // A failed test jumps to the last instruction; jumps count the instructions they skip.
        const auto skip = static_cast<std::uint8_t>(drop - program.size() - 1);
        program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, skip, check.value});
    }
    program.push_back({BPF_RET | BPF_K, 0, 0, 0xFFFF});  // keep
    program.push_back({BPF_RET | BPF_K, 0, 0, 0});       // drop
    return program;
}

}  // namespace

std::vector<sock_filter> EchoReplyFilter(std::uint16_t identifier) {
    // Offsets after BPF_IND are from the ICMP header, X holding the length of the IP header.
    return AllChecksPass({{BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0}},  // X = length of the IP header
                         {
                             {{BPF_LD | BPF_B | BPF_IND, 0, 0, 0}, kEchoReplyV4},  // type
                             {{BPF_LD | BPF_B | BPF_IND, 0, 0, 1}, 0},             // code
                             {{BPF_LD | BPF_H | BPF_IND, 0, 0, 4}, identifier},
                         });
}

std::vector<sock_filter> Icmp6EchoReplyFilter(std::uint16_t identifier) {
    // A raw ICMPv6 socket's filter sees the ICMPv6 message from its first byte.
    return AllChecksPass({}, {
                                 {{BPF_LD | BPF_B | BPF_ABS, 0, 0, 0}, kEchoReplyV6},  // type
                                 {{BPF_LD | BPF_B | BPF_ABS, 0, 0, 1}, 0},             // code
                                 {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 4}, identifier},
                             });
}

void KeepOnlyEchoReplies(int fd, int family, std::uint16_t identifier) {
    std::vector<sock_filter> program =
        family == AF_INET6 ? Icmp6EchoReplyFilter(identifier) : EchoReplyFilter(identifier);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0) {
        // Whoever comes to hold this socket (a process allowed to take it from us) cannot detach or
        // replace the filter and read everyone's ICMP traffic with it.
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &on, sizeof on);
        return;
    }
    // Without it, at least keep other kinds of ICMP traffic out.
    if (family == AF_INET6) {
        icmp6_filter onlyReplies{};
        ICMP6_FILTER_SETBLOCKALL(&onlyReplies);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &onlyReplies);
        (void)::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &onlyReplies, sizeof onlyReplies);
    } else {
        icmp_filter onlyReplies{~(1U << ICMP_ECHOREPLY)};
        (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &onlyReplies, sizeof onlyReplies);
    }
}

}  // namespace quorvel::prober
