/*
 * Reads the local wall-clock date and time through a LocalClock that lives as long as the process,
 * and the whole seconds since boot from CLOCK_BOOTTIME, which also counts time spent suspended.
 */
#include "platform/local_clock.h"

#include <ctime>

namespace quorvel {
namespace {

class SystemClock final : public LocalClock {
public:
    LocalDateTime Now() override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills the caller's tm rather than shared storage, so several threads may
        // call Now at once.
        if (::localtime_r(&now, &local) == nullptr) {
            return {};
        }
        // tm counts years from 1900 and months from 0, hence both shifts; tm_mon 0 becomes month
        // 1.
        return LocalDateTime{
            .year = local.tm_year + 1900,
            .month = local.tm_mon + 1,
            .day = local.tm_mday,
            .hour = local.tm_hour,
            .minute = local.tm_min,
            .second = local.tm_sec,
        };
    }
};

}  // namespace

std::chrono::seconds SecondsSinceBoot() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(now.tv_sec);
}

LocalClock& SystemLocalClock() {
    // Never destroyed: a poll worker may stamp a log line while the process ends.
    static auto* clock = new SystemClock;
    return *clock;
}

}  // namespace quorvel
