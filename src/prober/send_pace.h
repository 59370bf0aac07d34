#pragma once

// How soon the prober may send the next echo request to a host.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "prober/request.h"

namespace quorvel::prober {

// No user without privilege may ping one host more often than every 2 ms with iputils' ping, and the
// prober, holding a raw socket on everyone's behalf, keeps each host to the same pace. Different hosts
// need no gap while they answer: the prober has one request in flight at a time, so its rate is bounded
// by the round trip, as a user's own ping sockets are. A request that got no answer (none came in
// time, its timeout was 0 or less, the send was refused) bounds nothing, so after one the next send,
// to whatever host, waits until 2 ms after it went out: silent hosts cannot make a flood.
class SendPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kGapPerHost{2};
    // Sends remembered at once. Should requests ever come faster than this many per gap, the oldest
    // one sets the pace for all, so the bound holds with a list of fixed size.
    static constexpr std::size_t kRemembered = 64;

    // The earliest moment a request to target may go out, given the sends recorded so far.
    [[nodiscard]] Clock::time_point EarliestSend(const Target& target) const;

    // Records a request to target sent at that moment (sends are recorded in time order).
    void Sent(const Target& target, Clock::time_point at);

    // The request sent at that moment ended without an answer.
    void Unanswered(Clock::time_point sentAt);

private:
    struct Send {
        int family = 0;
        std::array<std::uint8_t, 16> address{};
        Clock::time_point at{};
    };

    [[nodiscard]] static Send Of(const Target& target, Clock::time_point at);
    [[nodiscard]] const Send& Oldest() const { return sends_[next_]; }

    std::array<Send, kRemembered> sends_{};  // a ring: next_ is the oldest entry and the next to go
    std::size_t next_ = 0;
    Clock::time_point afterUnanswered_{};  // no send before this, whatever the host
};

}  // namespace quorvel::prober
