#include "prober/echo_exchange.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>

#include "prober/round_trip.h"

namespace quorvel::prober {

bool IsReplyTo(const EchoSocketType& type, const sockaddr_storage& from, const sockaddr_storage& to,
               std::span<const std::byte> datagram, EchoId id) {
    return SameHost(from, to) && IsEchoReply(type.reply, datagram, id);
}

Exchanged ExchangeEcho(int fd, const EchoSocketType& type, const sockaddr_storage& to, socklen_t toSize, EchoId id,
                       std::int32_t timeoutMs, ReplyWait& wait) {
    using Clock = std::chrono::steady_clock;
    using End = Exchanged::End;

    // The ICMPv6 checksum covers a pseudo-header only the kernel knows; it fills it in on both kinds.
    const auto request = EchoRequest(type.family, id);
    Exchanged result;
    std::chrono::nanoseconds sentRealtime{};
    for (bool retried = false;;) {
        // Both clocks as close to the send as they get: the wall clock is the kernel's receive stamps'
        // own, the monotonic one the measure a step of the wall clock cannot spoil.
        result.sent = Clock::now();
        sentRealtime = RealtimeNow();
        if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), toSize) >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        // An error report about an earlier probe that came in after the drain fails the send instead of
        // a read, and the failed send clears it: the next try tells whether this request can go out.
        if (!retried && IsErrorReport(errno)) {
            retried = true;
            continue;
        }
        result.end = End::kNotSent;
        result.error = errno;
        return result;
    }
    const Clock::time_point deadline = result.sent + std::chrono::milliseconds{std::max(timeoutMs, 0)};

    // Room for the largest IP header and an echo header: a reply of ours carries nothing more, and a
    // longer one is cut to this, which keeps what we look at.
    std::array<std::byte, 60 + 16> buffer;
    // Once the wait is over, what is queued is read once more: a reply the kernel took in before the
    // deadline still counts when the reader itself woke too late for it.
    bool waitOver = false;
    for (;;) {
        // Read before waiting: on loopback the reply is usually queued before sendto returns, and a
        // timeout of 0 still takes a reply that is already there.
        sockaddr_storage from{};
        std::optional<std::chrono::nanoseconds> arrived;
        const ssize_t received = ReceiveStamped(fd, buffer, from, arrived);
        if (received >= 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - result.sent);
            const std::span<const std::byte> datagram{buffer.data(), static_cast<std::size_t>(received)};
            if (IsReplyTo(type, from, to, datagram, id)) {
                if (const std::optional<std::int32_t> ms =
                        ReplyRoundTrip(arrived, sentRealtime, elapsed, RealtimeNow(), timeoutMs)) {
                    result.end = End::kReply;
                    result.ms = *ms;
                    return result;
                }
            }
            continue;
        }
        // EAGAIN: nothing queued. An error report, which the read has just cleared, is not a reply, so
        // keep waiting. Any other error leaves the socket in doubt.
        if (errno == EINTR || IsErrorReport(errno)) {
            continue;
        }
        if (errno != EAGAIN) {
            result.end = End::kSocketInDoubt;
            result.error = errno;
            return result;
        }
        if (waitOver) {
            result.end = End::kNoReply;
            return result;
        }
        switch (wait.Until(fd, deadline)) {
            case ReplyWait::Result::kReadable:
                break;
            case ReplyWait::Result::kTimedOut:
                waitOver = true;
                break;
            case ReplyWait::Result::kClosed:
                result.end = End::kClosed;
                return result;
            case ReplyWait::Result::kFailed:
                result.end = End::kSocketInDoubt;
                result.error = errno;
                return result;
        }
    }
}

}  // namespace quorvel::prober
