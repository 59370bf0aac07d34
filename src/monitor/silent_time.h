#pragma once

#include <chrono>
#include <string>

namespace quorvel {

// How long a server was silent, for a reader: "45秒", "3分12秒", "2小时3分", "1天2小时". The two
// largest units that apply, a trailing zero unit left out ("3分", "2小时"). A negative span (a clock
// set back) reads as 0秒. GBK.
[[nodiscard]] std::string SilentTimeText(std::chrono::seconds silent);

}  // namespace quorvel
