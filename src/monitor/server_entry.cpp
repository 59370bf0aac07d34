#include "monitor/server_entry.h"

#include <algorithm>
#include <cstddef>

#include "common/gbk.h"
#include "monitor/split_text.h"

namespace quorvel {
namespace {

constexpr std::string_view kIdeographicSpace = "\xA1\xA1";

bool IsBlankByte(char byte) {
    return byte == ' ' || byte == '\t';
}

// The length of the blank character at text[at], or 0 when the character there is no blank.
std::size_t BlankLength(std::string_view text, std::size_t at) {
    if (IsBlankByte(text[at])) {
        return 1;
    }
    return text.substr(at, 2) == kIdeographicSpace ? 2 : 0;
}

// How many bytes of blanks the text starts with.
std::size_t BlanksAtFront(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = BlankLength(text, start);
        if (blank == 0) {
            break;
        }
        start += blank;
    }
    return start;
}

}  // namespace

std::string_view TrimHost(std::string_view host) {
    const std::size_t start = BlanksAtFront(host);
    // Only a walk from the front knows where characters begin; the text ends after the last one
    // that is not blank.
    std::size_t end = start;
    for (std::size_t at = start; at < host.size();) {
        const std::size_t blank = BlankLength(host, at);
        const std::size_t length = blank != 0 ? blank : (IsLeadByte(host[at]) ? 2 : 1);
        at = std::min(at + length, host.size());
        if (blank == 0) {
            end = at;
        }
    }
    return host.substr(start, end - start);
}

std::optional<ServerEntry> ReadServerEntry(std::string_view line) {
    // Only the front: a line that names a server stops the walk at its first character.
    if (BlanksAtFront(line) == line.size()) {
        return std::nullopt;
    }
    SplitText fields(line, "=");
    const std::optional<std::string_view> name = fields.Next();
    const std::optional<std::string_view> host = fields.Next();
    return ServerEntry{name.value_or(std::string_view{}), TrimHost(host.value_or(std::string_view{}))};
}

}  // namespace quorvel
