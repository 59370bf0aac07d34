#pragma once

// The round trip of an echo, from the moment of the send on both clocks and the kernel's receive time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel::prober {

// A span in whole milliseconds, rounded down: a reply within the first millisecond is 0. A negative
// span (a clock oddity) is 0; one beyond the 32-bit range is the largest value.
[[nodiscard]] std::int32_t WholeMilliseconds(std::chrono::nanoseconds span);

// The round trip in whole milliseconds, rounded down. The kernel's receive time (CLOCK_REALTIME, like
// sentRealtime) is the closer measure, but the wall clock may be set while we wait; a span that is
// negative or longer than the monotonic one is then no measure, and the monotonic span is taken.
[[nodiscard]] std::int32_t RoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                                 std::chrono::nanoseconds sentRealtime,
                                                 std::chrono::nanoseconds monotonicElapsed);

// The round trip of a reply read after the deadline (the reader woke late on a busy machine), read
// monotonicElapsed after the send and at readRealtime on the wall clock: it counts when the kernel's
// receive time lies within timeoutMs of the send. Should the wall clock have been set between the send
// and the reply, the reply's age at the read, on the monotonic span, tells instead. Without a receive
// time, or with one no clock makes sense of, there is no telling, and it does not.
[[nodiscard]] std::optional<std::int32_t> LateRoundTripMilliseconds(std::optional<std::chrono::nanoseconds> received,
                                                                    std::chrono::nanoseconds sentRealtime,
                                                                    std::chrono::nanoseconds monotonicElapsed,
                                                                    std::chrono::nanoseconds readRealtime,
                                                                    std::int32_t timeoutMs);

// The round trip of our reply, or nothing when the kernel took it in later than timeoutMs after the
// send, however the wait ended: a wait may report the socket ready long after its deadline, when the
// reader got the CPU late and the reply had come in meanwhile. A reply read by the deadline came by
// then (RoundTripMilliseconds); one read after it counts only as LateRoundTripMilliseconds says. A
// timeout of 0 or less waits for nothing; a reply already queued counts for it when the kernel took it
// in within the first millisecond after the send, a round trip of 0.
[[nodiscard]] std::optional<std::int32_t> ReplyRoundTrip(std::optional<std::chrono::nanoseconds> received,
                                                         std::chrono::nanoseconds sentRealtime,
                                                         std::chrono::nanoseconds monotonicElapsed,
                                                         std::chrono::nanoseconds readRealtime, std::int32_t timeoutMs);

// CLOCK_REALTIME now, the clock of the kernel's receive times.
[[nodiscard]] std::chrono::nanoseconds RealtimeNow();

}  // namespace quorvel::prober
