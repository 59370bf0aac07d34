#include "prober/echo_sockets.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "prober/echo_packet.h"

namespace quorvel::prober {
namespace {

[[nodiscard]] int OpenRaw(int family, std::uint16_t identifier) {
    const int protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    const int fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return -1;
    }
    // The kernel's receive time, free of the delay before the prober gets to read.
    StampReceiveTimes(fd);
    KeepOnlyEchoReplies(fd, family, identifier);
    return fd;
}

[[nodiscard]] bool SameHost(const sockaddr_storage& from, const Target& target) {
    if (from.ss_family != target.Family()) {
        return false;
    }
    if (from.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(target.address).sin_addr.s_addr;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(target.address).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

EchoSockets::EchoSockets() : identifier_(RandomUint16()), sequence_(RandomUint16()) {
    v4_ = OpenRaw(AF_INET, identifier_);
    openError_ = v4_ < 0 ? errno : 0;
    v6_ = OpenRaw(AF_INET6, identifier_);
}

EchoSockets::~EchoSockets() {
    for (const int fd : {v4_, v6_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::optional<std::int32_t> EchoSockets::Probe(const Request& request, Input& input) {
    const Target& target = request.target;
    const int fd = target.Family() == AF_INET ? v4_ : v6_;
    if (fd < 0) {
        return -1;
    }
    if (input.WaitFor(-1, pace_.EarliestSend(target)) == Input::Wait::kClosed) {
        return std::nullopt;
    }
    // Replies to earlier requests that came after their wait had ended are no answer to this one. The
    // prober cannot open another socket, so one in doubt is still used.
    (void)DrainQueue(fd);

    const EchoId id{identifier_, sequence_++};
    // Both clocks as close to the send as they get: the wall clock is the kernel's receive stamps' own,
    // the monotonic one the measure a step of the wall clock cannot spoil.
    const Sent sent{Clock::now(), RealtimeNow()};
    pace_.Sent(target, sent.monotonic);
    const std::optional<std::int32_t> result = SendAndWait(fd, request, id, sent, input);
    if (result == -1) {
        pace_.Unanswered(sent.monotonic);
    }
    return result;
}

std::optional<std::int32_t> EchoSockets::SendAndWait(int fd, const Request& request, EchoId id, Sent sent,
                                                     Input& input) {
    const Target& target = request.target;
    const auto packet = EchoRequest(target.Family(), id);
    while (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target.address),
                    target.size) < 0) {
        if (errno != EINTR) {
            return -1;  // no route, a broadcast the kernel refuses, out of buffers: nothing went out
        }
    }
    const Clock::time_point deadline = sent.monotonic + std::chrono::milliseconds{std::max(request.timeoutMs, 0)};

    // Room for the largest IPv4 header and an echo header: a reply of ours carries nothing more, and a
    // longer one is cut to this, which keeps what we look at.
    std::array<std::byte, 60 + 16> buffer;
    // Once the wait is over, what is queued is read once more: a reply the kernel took in before the
    // deadline still counts when the prober itself woke too late for it.
    bool waitOver = false;
    for (;;) {
        // Read before waiting: on loopback the reply is usually queued before sendto returns, and a
        // timeout of 0 still takes a reply that is already there.
        sockaddr_storage from{};
        std::optional<std::chrono::nanoseconds> arrived;
        const ssize_t received = ReceiveStamped(fd, buffer, from, arrived);
        if (received >= 0) {
            const Clock::duration elapsed = Clock::now() - sent.monotonic;
            const std::span<const std::byte> datagram{buffer.data(), static_cast<std::size_t>(received)};
            if (SameHost(from, target) && IsEchoReply(target.Family(), datagram, id)) {
                if (const std::optional<std::int32_t> ms = ReplyRoundTrip(
                        arrived, sent.realtime, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                        RealtimeNow(), request.timeoutMs)) {
                    return *ms;
                }
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (waitOver && errno == EAGAIN) {
            return -1;
        }
        // EAGAIN: nothing queued. Any other error is an error report for some packet of this host,
        // cleared by the read that returned it; it is no reply, so keep waiting.
        switch (input.WaitFor(fd, deadline)) {
            case Input::Wait::kSocketReady:
                break;
            case Input::Wait::kTimedOut:
                waitOver = true;
                break;
            case Input::Wait::kClosed:
                return std::nullopt;
        }
    }
}

}  // namespace quorvel::prober
