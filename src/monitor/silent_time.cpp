/*
 * Turns a span of seconds into text made of its two largest units, taking the unit names from the
 * program's texts.
 */
#include "monitor/silent_time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/program_texts.h"

namespace quorvel {

std::string SilentTimeText(std::chrono::seconds silent) {
    const ProgramTexts& texts = Texts();
    const std::int64_t total = std::max<std::int64_t>(silent.count(), 0);
    const std::int64_t days = total / 86400;
    const std::int64_t hours = total / 3600 % 24;
    const std::int64_t minutes = total / 60 % 60;
    const std::int64_t rest = total % 60;
    // A span of days does not need its minutes, nor one of hours its seconds.
    using Unit = std::pair<std::int64_t, const std::string*>;
    // For 7384 s: days 0, hours 2, minutes 3, rest 4. The hours pair with minutes, so the 4
    // seconds are dropped.
    const std::array<Unit, 2> shown =
        days > 0      ? std::array<Unit, 2>{{{days, &texts.days}, {hours, &texts.hours}}}
        : hours > 0   ? std::array<Unit, 2>{{{hours, &texts.hours}, {minutes, &texts.minute}}}
        : minutes > 0 ? std::array<Unit, 2>{{{minutes, &texts.minute}, {rest, &texts.second}}}
                      : std::array<Unit, 2>{{{rest, &texts.second}, {0, nullptr}}};
    std::string text = std::to_string(shown[0].first) + *shown[0].second;
    // A zero second unit is left out, and so is the empty slot when only seconds apply. For
    // example, 120 s gives minutes 2 and rest 0, so just the minute text.
    if (shown[1].second != nullptr && shown[1].first != 0) {
        text += std::to_string(shown[1].first) + *shown[1].second;
    }
    return text;
}

}  // namespace quorvel
