#include "monitor/split_text.h"

#include "common/gbk.h"

namespace quorvel {

std::optional<std::string_view> MemberWalker::Next() {
    if (finished_) {
        return std::nullopt;
    }
    while (text_.size() - scan_ >= separator_.size()) {
        if (text_.substr(scan_, separator_.size()) == separator_) {
            const std::string_view member = text_.substr(memberStart_, scan_ - memberStart_);
            scan_ += separator_.size();
            memberStart_ = scan_;
            return member;
        }
        if (IsLeadByte(text_[scan_])) {
            if (scan_ + 1 == text_.size()) {
                break;
            }
            scan_ += 2;
        } else {
            ++scan_;
        }
    }
    finished_ = true;
    if (memberStart_ < text_.size()) {
        return text_.substr(memberStart_);
    }
    return std::nullopt;
}

std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> members;
    MemberWalker walker(text, separator);
    while (const std::optional<std::string_view> member = walker.Next()) {
        members.push_back(*member);
    }
    return members;
}

}  // namespace quorvel
