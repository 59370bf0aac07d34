#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// A message box grows with its text and has no scroll bar: release notes of a megabyte would make it
// far taller than the screen, with its buttons out of reach, and take seconds to lay out. This keeps
// the first maxLines lines (a line ends with LF, CR LF kept as it stands) and of each the first
// maxLineBytes bytes, never half of a two-byte character; a cut line ends with "…", and a line of "…"
// stands for the lines left out. GBK text in, GBK text out.
[[nodiscard]] std::string ShortenedForBox(std::string_view text, std::size_t maxLines, std::size_t maxLineBytes);

}  // namespace quorvel
