#pragma once

#include <chrono>

namespace quorvel {

struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class LocalClock {
public:
    virtual ~LocalClock() = default;
    // Wall-clock time of the local time zone, to the whole second.
    [[nodiscard]] virtual LocalDateTime Now() = 0;
};

[[nodiscard]] LocalClock& SystemLocalClock();

// Seconds since the machine started, time asleep included: how long a server was silent must count
// the night the laptop was closed, and must not jump when the wall clock is set.
[[nodiscard]] std::chrono::seconds SecondsSinceBoot();

}  // namespace quorvel
