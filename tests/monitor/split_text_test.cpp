/*
 * Tests SplitText, which cuts a text at a separator into views over that text. Members can be
 * taken all at once through Rest() or one at a time through repeated Next() calls. ExpectSplits
 * runs every table row both ways. The rows cover CR LF line ends, '=' field separators, and
 * double-byte characters whose trail byte equals a separator byte.
 */
#include "monitor/split_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "common/gbk.h"

namespace quorvel {
namespace {

using namespace std::literals;
using Members = std::vector<std::string_view>;

// One case: a note shown in failure traces, the input bytes, and the members both splitting modes
// must yield.
struct Row {
    std::string_view note;
    std::string_view text;
    Members members;
};

// Collects members by calling Next() until it returns nullopt, then calls it once more to check
// that the end is sticky.
Members WalkAll(std::string_view text, std::string_view separator) {
    Members members;
    SplitText walker(text, separator);
    while (const std::optional<std::string_view> member = walker.Next()) {
        members.push_back(*member);
    }
    EXPECT_EQ(walker.Next(), std::nullopt) << "a walker that has ended stays ended";
    return members;
}

// Every row holds both for the whole split and for the walk one member at a time.
template <std::size_t N>
void ExpectSplits(const Row (&rows)[N], std::string_view separator) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // Each row's bytes pass through TextFromBytes before splitting, so both modes see the same
        // text.
        const std::string_view text = TextFromBytes(row.text);
        EXPECT_EQ(SplitText(text, separator).Rest(), row.members);
        EXPECT_EQ(WalkAll(text, separator), row.members);
    }
}

// A trailing CR LF closes the last line without adding an empty member, so one CR LF after a=b
// gives one member, while a second CR LF adds one empty member. LF or CR alone never separates.
TEST(SplitText, CutsAtCrLf) {
    const Row rows[] = {
        {"empty file", "", {}},
        {"one line", "a=b", {"a=b"}},
        {"line ending in CR LF", "a=b\r\n", {"a=b"}},
        {"two lines", "a=b\r\nc=d", {"a=b", "c=d"}},
        {"empty line between", "a=b\r\n\r\nc=d", {"a=b", "", "c=d"}},
        {"CR LF alone", "\r\n", {""}},
        {"two CR LF at the end", "a=b\r\n\r\n", {"a=b", ""}},
        {"Unix line ends", "a=b\nc=d", {"a=b\nc=d"}},
        {"lone CR", "a=b\rc=d", {"a=b\rc=d"}},
        {"LF CR is no separator", "a\n\rb", {"a\n\rb"}},
        {"zero byte ends the text", "a=b\0c=d"sv, {"a=b"}},
    };
    ExpectSplits(rows, "\r\n");
}

TEST(SplitText, CutsALineIntoFields) {
    const Row rows[] = {
        {"name and host", "web=127.0.0.1", {"web", "127.0.0.1"}},
        {"empty name", "=127.0.0.1", {"", "127.0.0.1"}},
        {"two separators in a row", "web==127.0.0.1", {"web", "", "127.0.0.1"}},
        {"third field", "a=b=c", {"a", "b", "c"}},
        {"spaces are kept", "web = 127.0.0.1", {"web ", " 127.0.0.1"}},
        {"no separator", "web", {"web"}},
        {"separator at the end", "web=", {"web"}},
        {"empty line", "", {}},
    };
    ExpectSplits(rows, "=");
}

// A separator byte in the trail position of a two-byte character belongs to that character, so a
// lead byte followed by '=' is not cut. A lead byte at the very end has no trail and is kept as it
// is.
TEST(SplitText, NeverMatchesOnATrailByte) {
    const Row byEquals[] = {
        {"trail byte is '='", "\x81=b", {"\x81=b"}},
        {"trail byte '=' in the second field", "a=\x81=b", {"a", "\x81=b"}},
        {"Chinese name", "\xBF\xAA=h", {"\xBF\xAA", "h"}},
        {"lead byte last in text", "a=b\x81", {"a", "b\x81"}},
        {"only a lead byte", "\x81", {"\x81"}},
        {"UTF-8 name before '='", "\xE5\xBC\x80=h", {"\xE5\xBC\x80=h"}},
    };
    ExpectSplits(byEquals, "=");
    const Row byLines[] = {
        {"trail byte is CR", "ab\x81\r\ncd", {"ab\x81\r\ncd"}},
        {"CR LF after a whole character", "\x81\x81\r\ncd", {"\x81\x81", "cd"}},
        {"lead byte last in text", "a\r\n\x81", {"a", "\x81"}},
        {"UTF-8 text before CR LF", "\xE5\xBC\x80\r\nx=y", {"\xE5\xBC\x80\r\nx=y"}},
    };
    ExpectSplits(byLines, "\r\n");
}

// Members are views into the caller's text, not copies: the middle member of a=b=c starts at
// offset 2 of the original buffer.
TEST(SplitText, MembersViewIntoTheText) {
    const std::string_view text = "a=b=c";
    for (const Members& members : {SplitText(text, "=").Rest(), WalkAll(text, "=")}) {
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(members[1].data(), text.data() + 2);
    }
}

}  // namespace
}  // namespace quorvel
