#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// Hands out the members of text one at a time, cut at every occurrence of separator (never empty).
// A separator is never matched on the trail byte of a two-byte character; a separator at the very
// end adds no empty member; a lead byte that is the last byte of the text ends the scan. A poll walks
// a list of millions of lines this way without holding all of them at once.
class MemberWalker {
public:
    MemberWalker(std::string_view text, std::string_view separator) : text_(text), separator_(separator) {}

    // The next member, a view into the text, or nothing once the text is used up.
    [[nodiscard]] std::optional<std::string_view> Next();

private:
    std::string_view text_;
    std::string_view separator_;
    std::size_t memberStart_ = 0;
    std::size_t scan_ = 0;
    bool finished_ = false;
};

// All members at once, by the rules of MemberWalker. The members view into text.
[[nodiscard]] std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator);

}  // namespace quorvel
