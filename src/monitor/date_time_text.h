#pragma once

#include <string>

#include "platform/local_clock.h"

namespace quorvel {

// "2016年3月26日14时5分7秒", dropping trailing zero time fields; GBK.
[[nodiscard]] std::string DateTimeText(const LocalDateTime& when);

}  // namespace quorvel
