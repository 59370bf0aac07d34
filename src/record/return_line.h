#pragma once

#include <cstdint>
#include <string>

#include "platform/local_clock.h"

namespace quorvel {

// How long a server was silent, for a reader: "45秒", "3分12秒", "2小时3分", "1天2小时"; the smallest
// unit is left out once hours are shown, and a trailing zero unit is left out ("3分", "2小时"). GBK.
// A negative span reads as 0秒.
[[nodiscard]] std::string SilentTimeText(std::int64_t seconds);

// The record's line for a server that answers again: the box's offline line with 恢复 and the silent
// time in place of 离线, "<time stamp> <name>  恢复 3分12秒\r\n". GBK, like the box's lines.
[[nodiscard]] std::string ReturnLogLine(const LocalDateTime& when, const std::string& name, std::int64_t silentSeconds);

}  // namespace quorvel
