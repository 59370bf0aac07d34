#pragma once

#include <string>

#include "monitor/shared_text.h"

namespace quorvel {

// The whole file, cut before its first NUL byte; empty when it cannot be opened or read.
[[nodiscard]] std::string ReadServerListFile(const std::string& path);

// Replaces list with the list file chosen now (ServerListPathNow: --list, the user's own, or server.txt
// from the program's directory, never the current one), cut at its first NUL byte and then, if it was
// written in UTF-8, converted to GBK.
void LoadServerList(SharedText& list);

}  // namespace quorvel
