/*
 * ShortenedForBox walks GBK text one line at a time, copying each line ending unchanged and
 * cutting an overlong line at a whole character through WholeCharactersUpTo.
 */
#include "update/box_text.h"

#include "common/gbk.h"

namespace quorvel {

namespace {

constexpr std::string_view kEllipsis = "\xA1\xAD";  // …

// The longest start of line that ends between two characters and holds at most maxBytes bytes.
[[nodiscard]] std::string_view WholeCharactersUpTo(std::string_view line, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < line.size()) {
        // A lead byte takes its trail byte with it, so a pair is kept whole or dropped: maxBytes 3
        // over two two-byte characters stops at end 2.
        const std::size_t next = end + (IsLeadByte(line[end]) ? 2 : 1);
        if (next > maxBytes) {
            break;
        }
        end = next;
    }
    return line.substr(0, end);
}

}  // namespace

std::string ShortenedForBox(std::string_view text, std::size_t maxLines, std::size_t maxLineBytes) {
    std::string shown;
    for (std::size_t lines = 0; !text.empty(); ++lines) {
        // Reached only while text remains, so a text of exactly maxLines lines gets no trailing
        // ellipsis.
        if (lines == maxLines) {
            shown += kEllipsis;
            break;
        }
        const std::size_t lineFeed = text.find('\n');
        std::string_view line = text.substr(0, lineFeed);
        std::string_view lineEnd;
        if (lineFeed != std::string_view::npos) {
            const bool crLf = !line.empty() && line.back() == '\r';
            line.remove_suffix(crLf ? 1 : 0);
            // Taken from text after the trimmed line, so CR LF and LF are both copied as they
            // stand.
            lineEnd = text.substr(line.size(), crLf ? 2 : 1);
        }
        if (line.size() > maxLineBytes) {
            shown += WholeCharactersUpTo(line, maxLineBytes);
            shown += kEllipsis;
        } else {
            shown += line;
        }
        shown += lineEnd;
        // Without a line feed, lineEnd is empty and line is the rest, so text empties and the loop
        // ends.
        text.remove_prefix(line.size() + lineEnd.size());
    }
    return shown;
}

}  // namespace quorvel
