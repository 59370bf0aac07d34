#include "prober/echo_packet.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "prober/packet_bytes.h"

namespace quorvel::prober {
namespace {

constexpr std::size_t kMinIpv4HeaderSize = 20;

using icmp_bytes::BigEndian16At;
using icmp_bytes::ByteAt;
using icmp_bytes::PutBigEndian16;

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::byte> data) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) {
        sum += BigEndian16At(data, i);
    }
    if (i < data.size()) {
        sum += static_cast<std::uint32_t>(ByteAt(data, i)) << 8;
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::int32_t WholeMilliseconds(std::chrono::nanoseconds span) {
    // duration_cast truncates toward zero, which for the spans that count is rounding down.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return static_cast<std::int32_t>(std::clamp<decltype(ms)>(ms, 0, INT32_MAX));
}

std::uint16_t RandomUint16() {
    std::uint16_t value = 0;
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
    const std::size_t headerSize = static_cast<std::size_t>(ByteAt(datagram, 0) & 0x0F) * 4;
    if (headerSize < kMinIpv4HeaderSize || headerSize > datagram.size()) {
        return std::nullopt;
    }
    return datagram.subspan(headerSize);
}

bool IsEchoReply(int family, std::span<const std::byte> datagram, EchoId id) {
    std::span<const std::byte> message = datagram;
    if (family == AF_INET) {
        const std::optional<std::span<const std::byte>> payload = Ipv4Payload(datagram);
        if (!payload) {
            return false;
        }
        message = *payload;
    }
    const std::uint8_t replyType = family == AF_INET ? kEchoReplyV4 : kEchoReplyV6;
    return message.size() >= kEchoHeaderSize && ByteAt(message, 0) == replyType && ByteAt(message, 1) == 0 &&
           BigEndian16At(message, 4) == id.identifier && BigEndian16At(message, 6) == id.sequence;
}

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

std::vector<sock_filter> EchoReplyFilter(std::uint16_t identifier, std::optional<std::uint16_t> sequence,
                                         std::optional<std::uint32_t> source) {
    // Offsets after BPF_IND are from the ICMP header, X holding the length of the IP header.
    std::vector<FilterCheck> checks = {
        {{BPF_LD | BPF_B | BPF_IND, 0, 0, 0}, kEchoReplyV4},  // type
        {{BPF_LD | BPF_B | BPF_IND, 0, 0, 1}, 0},             // code
        {{BPF_LD | BPF_H | BPF_IND, 0, 0, 4}, identifier},
    };
    if (sequence) {
        checks.push_back({{BPF_LD | BPF_H | BPF_IND, 0, 0, 6}, *sequence});
    }
    if (source) {
        checks.push_back({{BPF_LD | BPF_W | BPF_ABS, 0, 0, 12}, *source});  // IP source address
    }
    return AllChecksPass({{BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0}}, checks);  // X = length of the IP header
}

std::vector<sock_filter> Icmp6EchoReplyFilter(std::uint16_t identifier) {
    // A raw ICMPv6 socket's filter sees the ICMPv6 message from its first byte.
    return AllChecksPass({}, {
                                 {{BPF_LD | BPF_B | BPF_ABS, 0, 0, 0}, kEchoReplyV6},  // type
                                 {{BPF_LD | BPF_B | BPF_ABS, 0, 0, 1}, 0},             // code
                                 {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 4}, identifier},
                             });
}

std::int32_t RoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                   std::chrono::nanoseconds sentRealtime, std::chrono::nanoseconds monotonicElapsed) {
    std::chrono::nanoseconds span = std::max(monotonicElapsed, std::chrono::nanoseconds::zero());
    if (received && *received >= sentRealtime && *received - sentRealtime <= span) {
        span = *received - sentRealtime;
    }
    return WholeMilliseconds(span);
}

std::optional<std::int32_t> LateRoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                                      std::chrono::nanoseconds sentRealtime,
                                                      std::chrono::nanoseconds monotonicElapsed,
                                                      std::chrono::nanoseconds readRealtime, std::int32_t timeoutMs) {
    if (!received) {
        return std::nullopt;
    }
    const auto within = [&](std::chrono::nanoseconds span) {
        return span >= std::chrono::nanoseconds::zero() && span <= monotonicElapsed;
    };
    std::chrono::nanoseconds span = *received - sentRealtime;
    if (!within(span)) {
        // A step between send and reply: the age at the read, taken close together, is still good.
        const std::chrono::nanoseconds age = readRealtime - *received;
        if (!within(age)) {
            return std::nullopt;
        }
        span = monotonicElapsed - age;
    }
    if (span > std::chrono::milliseconds{std::max(timeoutMs, 0)}) {
        return std::nullopt;
    }
    return WholeMilliseconds(span);
}

std::optional<std::int32_t> ReplyRoundTrip(std::optional<std::chrono::nanoseconds> received,
                                           std::chrono::nanoseconds sentRealtime,
                                           std::chrono::nanoseconds monotonicElapsed,
                                           std::chrono::nanoseconds readRealtime, std::int32_t timeoutMs) {
    // The time of the read decides, not what the wait said: a socket reported ready after the deadline
    // holds a reply that may have come in after it just as well.
    const std::int32_t timeout = std::max(timeoutMs, 0);
    if (monotonicElapsed <= std::chrono::milliseconds{timeout}) {
        return RoundTripMilliseconds(received, sentRealtime, monotonicElapsed);
    }
    if (timeout == 0) {
        // Taken to the nanosecond, no reply would ever be in time for it. It admits the one round trip
        // it can report, which is also the one the program takes from the prober for it.
        const std::optional<std::int32_t> ms =
            LateRoundTripMilliseconds(received, sentRealtime, monotonicElapsed, readRealtime, 1);
        return ms == 0 ? ms : std::nullopt;
    }
    return LateRoundTripMilliseconds(received, sentRealtime, monotonicElapsed, readRealtime, timeout);
}

std::chrono::nanoseconds RealtimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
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

bool IsErrorReport(int error) {
    switch (error) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case ENOPROTOOPT:
        case ECONNREFUSED:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case EACCES:
        case EPROTO:
        case EREMOTEIO:
            return true;
        default:
            return false;
    }
}

bool DrainQueue(int fd) {
    // The bound only keeps a flood that goes on arriving from holding the caller here; what is left is
    // sorted out by identifier and sequence as it is read.
    constexpr int kBound = 4096;
    std::byte discarded{};
    for (int i = 0; i < kBound; ++i) {
        if (::recv(fd, &discarded, 1, 0) < 0 && errno != EINTR && !IsErrorReport(errno)) {
            return errno == EAGAIN;
        }
    }
    return true;
}

void StampReceiveTimes(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

ssize_t ReceiveStamped(int fd, std::span<std::byte> buffer, sockaddr_storage& from,
                       std::optional<std::chrono::nanoseconds>& arrived) {
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec)) + 64> control;
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    from = {};
    arrived.reset();
    const ssize_t received = ::recvmsg(fd, &message, 0);
    if (received < 0) {
        return received;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS &&
            entry->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
            arrived = std::chrono::seconds{stamp.tv_sec} + std::chrono::nanoseconds{stamp.tv_nsec};
        }
    }
    return received;
}

}  // namespace quorvel::prober
