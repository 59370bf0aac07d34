#pragma once

#include "monitor/shared_text.h"

namespace quorvel {

// The program's one server list, as the Start and Stop clicks last loaded it.
[[nodiscard]] SharedText& ServerListText();

}  // namespace quorvel
