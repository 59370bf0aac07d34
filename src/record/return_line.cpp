#include "record/return_line.h"

#include <array>
#include <utility>

#include "common/gbk.h"
#include "monitor/date_time_text.h"

namespace quorvel {
namespace {

struct ReturnTexts {
    std::string returned = Utf8ToGbk("  恢复 ");
    std::string day = Utf8ToGbk("天");
    std::string hour = Utf8ToGbk("小时");
    std::string minute = Utf8ToGbk("分");
    std::string second = Utf8ToGbk("秒");
};

const ReturnTexts& Words() {
    // Never destroyed, like the program's other words: a poll worker may still use them at exit.
    static const auto* words = new ReturnTexts;
    return *words;
}

}  // namespace

std::string SilentTimeText(std::int64_t seconds) {
    const ReturnTexts& words = Words();
    if (seconds < 0) {
        seconds = 0;
    }
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds / 3600 % 24;
    const std::int64_t minutes = seconds / 60 % 60;
    const std::int64_t rest = seconds % 60;
    // The two largest units that apply: a span of days does not need its minutes.
    using Unit = std::pair<std::int64_t, const std::string*>;
    const std::array<Unit, 2> shown =
        days > 0      ? std::array<Unit, 2>{{{days, &words.day}, {hours, &words.hour}}}
        : hours > 0   ? std::array<Unit, 2>{{{hours, &words.hour}, {minutes, &words.minute}}}
        : minutes > 0 ? std::array<Unit, 2>{{{minutes, &words.minute}, {rest, &words.second}}}
                      : std::array<Unit, 2>{{{rest, &words.second}, {0, nullptr}}};
    std::string text = std::to_string(shown[0].first) + *shown[0].second;
    if (shown[1].second != nullptr && shown[1].first != 0) {
        text += std::to_string(shown[1].first) + *shown[1].second;
    }
    return text;
}

std::string ReturnLogLine(const LocalDateTime& when, const std::string& name, std::int64_t silentSeconds) {
    return DateTimeText(when) + " " + name + Words().returned + SilentTimeText(silentSeconds) + "\r\n";
}

}  // namespace quorvel
