#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// Hands out the lines of a server list one at a time. CR LF, a lone LF and a lone CR each end a line,
// whatever editor wrote the file; CR LF is one line end. Like MemberWalker it steps over two-byte
// characters whole, so a CR or LF right after a lead byte (0x80 or more) is that character's second
// byte and ends nothing; a lead byte that is the last byte of the text ends the scan. A line end at
// the very end adds no empty line.
class LineWalker {
public:
    explicit LineWalker(std::string_view text) : text_(text) {}

    // The next line, a view into the text without its line end, or nothing once the text is used up.
    [[nodiscard]] std::optional<std::string_view> Next();

private:
    std::string_view text_;
    std::size_t lineStart_ = 0;
    std::size_t scan_ = 0;
    bool finished_ = false;
};

// All lines at once, by the rules of LineWalker. The lines view into text.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace quorvel
