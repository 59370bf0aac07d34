#include "prober/round_trip.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace quorvel::prober {

std::int32_t WholeMilliseconds(std::chrono::nanoseconds span) {
    // duration_cast truncates toward zero, which for the spans that count is rounding down.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return static_cast<std::int32_t>(std::clamp<decltype(ms)>(ms, 0, INT32_MAX));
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

}  // namespace quorvel::prober
