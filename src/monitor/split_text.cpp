/*
 * Scans the text byte by byte from scan_, moving memberStart_ past each separator or line end it
 * finds. Next hands out one member per call, and Rest drains whatever is left.
 */
#include "monitor/split_text.h"

#include "common/gbk.h"

namespace quorvel {

std::size_t SplitText::EndHere() const {
    if (!lineEnds_) {
        // substr clamps at the end of the text, so a separator cut off by the end never compares
        // equal.
        return text_.substr(scan_, separator_.size()) == separator_ ? separator_.size() : 0;
    }
    const char byte = text_[scan_];
    if (byte == '\n') {
        return 1;
    }
    if (byte == '\r') {
        // A CR followed by LF is one end of two bytes, while a CR as the last byte is a lone CR.
        return scan_ + 1 < text_.size() && text_[scan_ + 1] == '\n' ? 2 : 1;
    }
    return 0;
}

std::optional<std::string_view> SplitText::Next() {
    if (finished_) {
        return std::nullopt;
    }
    // No end can start closer to the end of the text than its shortest form.
    const std::size_t shortestEnd = lineEnds_ ? 1 : separator_.size();
    while (text_.size() - scan_ >= shortestEnd) {
        if (const std::size_t end = EndHere(); end > 0) {
            const std::string_view member = text_.substr(memberStart_, scan_ - memberStart_);
            scan_ += end;
            memberStart_ = scan_;
            return member;
        }
        if (IsLeadByte(text_[scan_])) {
            if (scan_ + 1 == text_.size()) {
                break;
            }
            // A two-byte step is taken only when a trail byte exists, so scan_ never passes the
            // text's size and the unsigned subtraction above cannot wrap.
            scan_ += 2;
        } else {
            ++scan_;
        }
    }
    // The remainder after the last end becomes the final member, and an empty remainder gives
    // none.
    finished_ = true;
    if (memberStart_ < text_.size()) {
        return text_.substr(memberStart_);
    }
    return std::nullopt;
}

std::vector<std::string_view> SplitText::Rest() {
    std::vector<std::string_view> members;
    while (const std::optional<std::string_view> member = Next()) {
        members.push_back(*member);
    }
    return members;
}

}  // namespace quorvel
