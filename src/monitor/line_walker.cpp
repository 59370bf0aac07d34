/*
 * Cuts GBK text into lines lazily: each Next resumes at scan_, returns the view from lineStart_ to
 * the line end it meets and moves both past it; SplitLines drains one walker.
 */
#include "monitor/line_walker.h"

#include "common/gbk.h"

namespace quorvel {

std::optional<std::string_view> LineWalker::Next() {
    if (finished_) {
        return std::nullopt;
    }
    while (scan_ < text_.size()) {
        const char byte = text_[scan_];
        if (byte == '\r' || byte == '\n') {
            const std::string_view line = text_.substr(lineStart_, scan_ - lineStart_);
            // For "a\r\nb" the CR at 1 sees the LF at 2, so scan_ jumps to 3.
            const bool crLf = byte == '\r' && scan_ + 1 < text_.size() && text_[scan_ + 1] == '\n';
            scan_ += crLf ? 2 : 1;
            lineStart_ = scan_;
            return line;
        }
        if (IsLeadByte(byte)) {
            if (scan_ + 1 == text_.size()) {
                break;
            }
            scan_ += 2;
        } else {
            ++scan_;
        }
    }
    finished_ = true;
    // After "a\n" lineStart_ equals the size, so no empty last line follows.
    if (lineStart_ < text_.size()) {
        return text_.substr(lineStart_);
    }
    return std::nullopt;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineWalker walker(text);
    while (const std::optional<std::string_view> line = walker.Next()) {
        lines.push_back(*line);
    }
    return lines;
}

}  // namespace quorvel
