#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// Cuts a text into its members one at a time, so a poll walks a list of millions of lines without
// holding all of them at once. Either at every occurrence of a separator (never empty), or, in the
// line-by-line form, at every line end: CR LF, a lone LF and a lone CR each end a line, whatever editor
// wrote the file, and CR LF is one line end.
//
// Both step over two-byte characters whole: a separator or line end is never matched on the trail byte
// of a two-byte character, and a lead byte that is the last byte of the text ends the scan. A separator
// or line end at the very end adds no empty member.
class SplitText {
public:
    SplitText(std::string_view text, std::string_view separator) : text_(text), separator_(separator) {}
    [[nodiscard]] static SplitText Lines(std::string_view text) { return SplitText(text); }

    // The next member, a view into the text without its separator, or nothing once the text is used up.
    [[nodiscard]] std::optional<std::string_view> Next();
    // The members not yet handed out, all at once.
    [[nodiscard]] std::vector<std::string_view> Rest();

private:
    explicit SplitText(std::string_view text) : text_(text), lineEnds_(true) {}
    // The length of the separator or line end that starts at scan_, 0 for none.
    [[nodiscard]] std::size_t EndHere() const;

    std::string_view text_;
    std::string_view separator_;
    bool lineEnds_ = false;
    std::size_t memberStart_ = 0;
    std::size_t scan_ = 0;
    bool finished_ = false;
};

}  // namespace quorvel
