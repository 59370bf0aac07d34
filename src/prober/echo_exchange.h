#pragma once

// The one exchange of an echo request and its reply, which the program's own sockets and the prober both
// run: send, wait until the deadline, take what the kernel received before it.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "prober/echo_packet.h"
#include "prober/echo_socket.h"

namespace quorvel::prober {

// How an exchange waits for its socket: the program waits on the socket alone, the prober on its input
// too, which may close meanwhile.
class ReplyWait {
public:
    enum class Result {
        kReadable,  // the socket has something, or the wait was cut short: read again
        kTimedOut,
        kClosed,  // the prober's input closed: nobody is left to answer
        kFailed,  // the wait itself failed, which leaves the socket in doubt
    };

    // Waits until fd can be read or the deadline passes.
    [[nodiscard]] virtual Result Until(int fd, std::chrono::steady_clock::time_point deadline) = 0;

protected:
    ~ReplyWait() = default;
};

struct Exchanged {
    enum class End {
        kReply,          // ms holds the round trip
        kNoReply,        // none the kernel took in within the timeout
        kNotSent,        // the send failed with error: no route, a refusal, out of buffers
        kSocketInDoubt,  // a read or the wait failed in a way no error report explains
        kClosed,         // the wait said nobody is left to answer
    };
    End end = End::kNoReply;
    std::int32_t ms = -1;
    int error = 0;
    // The moment of the send, on the monotonic clock.
    std::chrono::steady_clock::time_point sent;
};

// True when datagram, as read from a socket of type, is the reply to our request id and from, its sender,
// is the host the request went to.
[[nodiscard]] bool IsReplyTo(const EchoSocketType& type, const sockaddr_storage& from, const sockaddr_storage& to,
                             std::span<const std::byte> datagram, EchoId id);

// Sends one echo request with id to to (toSize bytes of it) on fd, a socket of type with nothing
// queued, and waits up to timeoutMs for the reply: one the kernel took in within the timeout counts,
// however late the wait ended, and nothing else does (ReplyRoundTrip). A timeout of 0 or less only
// takes a reply already there, taken in within the first millisecond.
[[nodiscard]] Exchanged ExchangeEcho(int fd, const EchoSocketType& type, const sockaddr_storage& to, socklen_t toSize,
                                     EchoId id, std::int32_t timeoutMs, ReplyWait& wait);

}  // namespace quorvel::prober
