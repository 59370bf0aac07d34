#pragma once

#include <chrono>
#include <string>

#include "platform/local_clock.h"

namespace quorvel {

// The record's line for a server that answers again: the box's offline line with 恢复 and the silent
// time in place of 离线, "<time stamp> <name>  恢复 3分12秒\r\n". GBK, like the box's lines.
[[nodiscard]] std::string ReturnLogLine(const LocalDateTime& when, const std::string& name,
                                        std::chrono::seconds silent);

}  // namespace quorvel
