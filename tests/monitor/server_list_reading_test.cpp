// How the poll reads a server list: the encoding decided on the whole text, the lines, and each
// line's name and host. Names are GBK bytes here, written out, so that a conversion cannot check
// itself.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/gbk.h"
#include "monitor/list_encoding.h"
#include "monitor/server_entry.h"
#include "monitor/split_text.h"

namespace quorvel {
namespace {

using namespace std::literals;
using Lines = std::vector<std::string_view>;
using Entries = std::vector<std::pair<std::string, std::string>>;  // name, host

// Drains the walker through `Next`, one line at a time, so it can be compared with `Rest`.
Lines WalkAll(std::string_view text) {
    Lines lines;
    SplitText walker = SplitText::Lines(text);
    while (const std::optional<std::string_view> line = walker.Next()) {
        lines.push_back(*line);
    }
    // After the last line, further calls must keep returning nothing.
    EXPECT_EQ(walker.Next(), std::nullopt) << "a walker that has ended stays ended";
    return lines;
}

// What the poll probes for a file's content: NUL cut, encoding, lines, entries.
Entries EntriesOf(std::string_view fileBytes) {
    // `TextFromBytes` cuts the bytes at the first NUL, and `ServerListAsGbk` decides the encoding
    // on what is left and converts it.
    const std::string text = ServerListAsGbk(std::string(TextFromBytes(fileBytes)));
    Entries entries;
    for (const std::string_view line : SplitText::Lines(text).Rest()) {
        if (const std::optional<ServerEntry> entry = ReadServerEntry(line)) {
            entries.emplace_back(entry->name, entry->host);
        }
    }
    return entries;
}

// CR LF is one line end, while a lone CR or LF is one each, so LF CR makes two. A line end at the
// end of the text adds no empty line, but a text of only CR LF is one empty line. A byte right
// after a GBK lead byte belongs to that character, even a CR or LF.
TEST(SplitTextLines, EndsALineAtCrLfLfAndCr) {
    const struct {
        std::string_view note;
        std::string_view text;
        Lines lines;
    } rows[] = {
        {"empty text", "", {}},
        {"one line", "a=b", {"a=b"}},
        {"CR LF", "a=b\r\nc=d", {"a=b", "c=d"}},
        {"LF", "a=b\nc=d", {"a=b", "c=d"}},
        {"CR", "a=b\rc=d", {"a=b", "c=d"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"CR LF at the end", "a=b\r\n", {"a=b"}},
        {"LF at the end", "a=b\n", {"a=b"}},
        {"CR at the end", "a=b\r", {"a=b"}},
        {"CR LF alone", "\r\n", {""}},
        {"doubled CR LF", "a\r\n\r\nb", {"a", "", "b"}},
        {"doubled LF", "a\n\nb", {"a", "", "b"}},
        {"doubled CR", "a\r\rb", {"a", "", "b"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"doubled at the end", "a\n\n", {"a", ""}},
        {"LF after a lead byte is its second byte", "\xB1\n=h\nc", {"\xB1\n=h", "c"}},
        {"CR after a lead byte is its second byte", "\xB1\r\nc", {"\xB1\r", "c"}},
        {"line end after a whole character", "\xB1\xBE\nc", {"\xB1\xBE", "c"}},
        {"lead byte last in the text", "a\n\xB1", {"a", "\xB1"}},
        {"lead byte before the last line end", "a\xB1\n", {"a\xB1\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // `Rest` and a walk through `Next` must give the same lines for every row.
        EXPECT_EQ(SplitText::Lines(row.text).Rest(), row.lines);
        EXPECT_EQ(WalkAll(row.text), row.lines);
    }
}

// Only the host is trimmed, of spaces, tabs and ideographic spaces; the name keeps its blanks. A
// missing `=` gives an empty host, and anything after a second `=` is dropped. A line of blanks
// only is no entry, and `#` starts no comment. Trimming goes by whole GBK characters, so an
// ideographic-space byte pair formed across two characters stays.
TEST(ServerEntry, TrimsTheHostAndSkipsBlankLines) {
    const struct {
        std::string_view note;
        std::string_view line;
        std::optional<std::pair<std::string_view, std::string_view>> entry;
    } rows[] = {
        {"plain", "web=127.0.0.1", {{"web", "127.0.0.1"}}},
        {"spaces around '='", "\xB1\xBE\xBB\xFA = 127.0.0.1", {{"\xB1\xBE\xBB\xFA ", "127.0.0.1"}}},
        {"tabs around '='", "\xB5\xE7\xD0\xC5\t=\t127.0.0.1", {{"\xB5\xE7\xD0\xC5\t", "127.0.0.1"}}},
        {"space before the host", "\xD2\xC6\xB6\xAF= 127.0.0.1", {{"\xD2\xC6\xB6\xAF", "127.0.0.1"}}},
        {"blanks after the host", "a=localhost \t ", {{"a", "localhost"}}},
        {"ideographic spaces at both ends", "a=\xA1\xA1h\xA1\xA1", {{"a", "h"}}},
        {"blanks inside the host stay", "a= my host ", {{"a", "my host"}}},
        {"name keeps its blanks", " a b =h", {{" a b ", "h"}}},
        {"A1 A1 made of two characters' bytes stays", "a=\xB0\xA1\xA1", {{"a", "\xB0\xA1\xA1"}}},
        {"trail byte A1 before A1 A1", "a=h\xB0\xA1\xA1\xA1", {{"a", "h\xB0\xA1"}}},
        {"lead byte that ends the host stays", "a=h \xA1", {{"a", "h \xA1"}}},
        {"a host of blanks only", "a= \t\xA1\xA1", {{"a", ""}}},
        {"no host", "web", {{"web", ""}}},
        {"empty host", "web=", {{"web", ""}}},
        {"empty name", "=h", {{"", "h"}}},
        {"third field ignored", "a=b=c", {{"a", "b"}}},
        {"empty line", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"tabs and spaces", "\t \t", std::nullopt},
        {"ideographic spaces only", "\xA1\xA1\xA1\xA1", std::nullopt},
        {"ideographic spaces among spaces and tabs", " \xA1\xA1\t\xA1\xA1 ", std::nullopt},
        {"A1 A1 made of two characters' bytes is an entry", "\xB0\xA1\xA1", {{"\xB0\xA1\xA1", ""}}},
        {"a lone A1 is an entry", "\xA1", {{"\xA1", ""}}},
        {"'#' is no comment", "#a=h", {{"#a", "h"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        const std::optional<ServerEntry> entry = ReadServerEntry(row.line);
        // Checked first, so a wrong presence stops the row before dereferencing an empty optional.
        ASSERT_EQ(entry.has_value(), row.entry.has_value());
        if (entry) {
            EXPECT_EQ(entry->name, row.entry->first);
            EXPECT_EQ(entry->host, row.entry->second);
        }
    }
}

// A file's bytes, the encoding it must be decided to have, and the entries it must yield as GBK
// name and host.
struct EncodingRow {
    std::string_view note;
    std::string_view file;
    ListEncoding encoding;
    Entries entries;
};

class ListEncodingTest : public testing::TestWithParam<EncodingRow> {};

// Decides on the bytes before the first NUL, then checks the entries the whole path yields.
TEST_P(ListEncodingTest, DecidesOnTheWholeTextAndReadsEveryLine) {
    const EncodingRow& row = GetParam();
    EXPECT_EQ(DecideListEncoding(TextFromBytes(row.file)), row.encoding);
    EXPECT_EQ(EntriesOf(row.file), row.entries);
}

// 源 E6 BA 90 / D4 B4; 本机 E6 9C AC E6 9C BA / B1 BE BB FA; 测试服务器 / B2 E2 CA D4 B7 FE CE F1 C6 F7.
const EncodingRow kEncodingRows[] = {
    {"UTF-8, LF, a name of one character",
     "\xE6\xBA\x90=127.0.0.1\n\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8=127.0.0.2\n",
     ListEncoding::kUtf8,
     {{"\xD4\xB4", "127.0.0.1"}, {"\xB2\xE2\xCA\xD4\xB7\xFE\xCE\xF1\xC6\xF7", "127.0.0.2"}}},
    {"UTF-8 with a mark",
     "\xEF\xBB\xBF\xE6\x9C\xAC\xE6\x9C\xBA=127.0.0.1\r\n",
     ListEncoding::kUtf8WithMark,
     {{"\xB1\xBE\xBB\xFA", "127.0.0.1"}}},
    {"a mark before ASCII only", "\xEF\xBB\xBFweb=h", ListEncoding::kUtf8WithMark, {{"web", "h"}}},
    {"a mark alone", "\xEF\xBB\xBF", ListEncoding::kUtf8WithMark, {}},
    // 锘开 is EF BB BF AA in GBK: a list may start with the mark's bytes.
    {"GBK 锘开 starts with the mark's bytes and keeps every name",
     "\xEF\xBB\xBF\xAA=127.0.0.1\r\n\xB1\xBE\xBB\xFA=127.0.0.2\r\n",
     ListEncoding::kGbk,
     {{"\xEF\xBB\xBF\xAA", "127.0.0.1"}, {"\xB1\xBE\xBB\xFA", "127.0.0.2"}}},
    {"a mark whose file turns out no UTF-8 further on is GBK",
     "\xEF\xBB\xBF\xE6\x9C\xAC=h\n\xB1\xBE=i",
     ListEncoding::kGbk,
     {{"\xEF\xBB\xBF\xE6\x9C\xAC", "h"}, {"\xB1\xBE", "i"}}},
    {"a mark before a cut-off character is GBK",
     "\xEF\xBB\xBF\xE6\xBA\x90=h\n\xE6\x9C",
     ListEncoding::kGbk,
     {{"\xEF\xBB\xBF\xE6\xBA\x90", "h"}, {"\xE6\x9C", ""}}},
    {"after a mark an emoji is well-formed and becomes '?'",
     "\xEF\xBB\xBF\xE6\xBA\x90=h\n\xF0\x9F\x98\x80=j",
     ListEncoding::kUtf8WithMark,
     {{"\xD4\xB4", "h"}, {"?", "j"}}},
    {"after a mark, characters GBK lacks are '?' and those it holds convert",
     "\xEF\xBB\xBF\xC3\xA9=h\n\xC2\xB5=i\n\xE0\xB0\xA1=j",
     ListEncoding::kUtf8WithMark,
     {{"\xA8\xA6", "h"}, {"?", "i"}, {"?", "j"}}},
    {"the euro sign, a lone 0x80 in the table, is '?' and keeps the '=' behind it",
     "\xE2\x82\xAC=127.0.0.1\n\xE6\xBA\x90=h",
     ListEncoding::kUtf8,
     {{"?", "127.0.0.1"}, {"\xD4\xB4", "h"}}},
    {"UTF-8 with blanks around the host",
     "\xE6\x9C\xAC\xE6\x9C\xBA = 127.0.0.1\n\n  \n\xE6\xBA\x90=\t127.0.0.2\t\n",
     ListEncoding::kUtf8,
     {{"\xB1\xBE\xBB\xFA ", "127.0.0.1"}, {"\xD4\xB4", "127.0.0.2"}}},
    {"UTF-8 ideographic space around the host",
     "a=\xE3\x80\x80h\xE3\x80\x80\n\xE6\xBA\x90=i",
     ListEncoding::kUtf8,
     {{"a", "h"}, {"\xD4\xB4", "i"}}},
    {"GBK with CR LF, as before",
     "\xB1\xBE\xBB\xFA=127.0.0.1\r\n\xB2\xE2\xCA\xD4=127.0.0.2\r\n",
     ListEncoding::kGbk,
     {{"\xB1\xBE\xBB\xFA", "127.0.0.1"}, {"\xB2\xE2\xCA\xD4", "127.0.0.2"}}},
    {"GBK with LF",
     "\xB1\xBE\xBB\xFA=127.0.0.1\nweb=h",
     ListEncoding::kGbk,
     {{"\xB1\xBE\xBB\xFA", "127.0.0.1"}, {"web", "h"}}},
    {"GBK 隆 is the two-byte UTF-8 of U+00A1", "\xC2\xA1=127.0.0.1", ListEncoding::kGbk, {{"\xC2\xA1", "127.0.0.1"}}},
    {"GBK 稹啊 is the four-byte UTF-8 of U+21C21",
     "\xF0\xA1\xB0\xA1=127.0.0.1",
     ListEncoding::kGbk,
     {{"\xF0\xA1\xB0\xA1", "127.0.0.1"}}},
    {"GBK 妗班啊 is three-byte UTF-8 and taken for it",
     "\xE6\xA1\xB0\xE0\xB0\xA1=127.0.0.1",
     ListEncoding::kUtf8,
     {{"\x97I?", "127.0.0.1"}}},
    {"one GBK name that is no UTF-8 keeps the whole file GBK",
     "\xE6\xBA\x90=h\n\xB1\xBE\xBB\xFA=i",
     ListEncoding::kGbk,
     {{"\xE6\xBA\x90=h", ""}, {"\xB1\xBE\xBB\xFA", "i"}}},
    {"UTF-8 with é (below U+0800) is read as GBK",
     "\xE6\xBA\x90=h\ncaf\xC3\xA9=i",
     ListEncoding::kGbk,
     {{"\xE6\xBA\x90=h", ""}, {"caf\xC3\xA9", "i"}}},
    {"UTF-8 with an emoji (above U+FFFF) is read as GBK",
     "\xE6\x9C\xAC\xE6\x9C\xBA=h\n\xF0\x9F\x98\x80=i",
     ListEncoding::kGbk,
     {{"\xE6\x9C\xAC\xE6\x9C\xBA", "h"}, {"\xF0\x9F\x98\x80", "i"}}},
    {"overlong form of '/' is no UTF-8",
     "\xE0\x80\xAF\xE6\x9C\xAC=h",
     ListEncoding::kGbk,
     {{"\xE0\x80\xAF\xE6\x9C\xAC", "h"}}},
    {"overlong two-byte form",
     "\xC0\xAF=h\n\xE6\x9C\xAC\xE6\x9C\xBA=i",
     ListEncoding::kGbk,
     {{"\xC0\xAF", "h"}, {"\xE6\x9C\xAC\xE6\x9C\xBA", "i"}}},
    {"overlong three-byte form", "\xE0\x9F\xBF\xE6\xBA\x90=h", ListEncoding::kGbk, {{"\xE0\x9F\xBF\xE6\xBA\x90", "h"}}},
    {"surrogate is no UTF-8", "\xED\xA0\x80\xE6\xBA\x90=h", ListEncoding::kGbk, {{"\xED\xA0\x80\xE6\xBA\x90", "h"}}},
    {"last character before the surrogates is", "\xED\x9F\xBF=h", ListEncoding::kUtf8, {{"?", "h"}}},
    {"a cut-off character at the end",
     "\xE6\xBA\x90=h\n\xE6\x9C",
     ListEncoding::kGbk,
     {{"\xE6\xBA\x90=h", ""}, {"\xE6\x9C", ""}}},
    {"ASCII only stays GBK", "web=127.0.0.1\nb=h", ListEncoding::kGbk, {{"web", "127.0.0.1"}, {"b", "h"}}},
    {"empty file", "", ListEncoding::kGbk, {}},
    {"NUL cut first: what follows decides nothing",
     "\xE6\xBA\x90=h\0\xB1\xBE=i"sv,
     ListEncoding::kUtf8,
     {{"\xD4\xB4", "h"}}},
    {"NUL cut first: the UTF-8 after it does not count", "web=h\0\xE6\xBA\x90=i"sv, ListEncoding::kGbk, {{"web", "h"}}},
    {"a mark after a NUL is no mark", "\0\xEF\xBB\xBF"sv, ListEncoding::kGbk, {}},
};

// Without a mark, a file counts as UTF-8 only if it is well-formed and has a three-byte character.
// A two- or four-byte character, an overlong form, a surrogate or a cut-off character makes the
// whole file GBK. After a mark any well-formed UTF-8 is taken. ASCII only and the empty file stay
// GBK. Characters GBK lacks become `?`.
INSTANTIATE_TEST_SUITE_P(Files, ListEncodingTest, testing::ValuesIn(kEncodingRows));

// One two-byte character per lead byte, the trail byte being 0x40 plus the lead mod 0xBF. For
// example, lead 0x81 gives trail 0xC1 and lead 0xBF gives 0x40.
TEST(ListEncoding, AGbkListIsKeptByteForByte) {
    std::string gbk;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        gbk += static_cast<char>(lead);
        gbk += static_cast<char>(0x40 + lead % 0xBF);
        gbk += "=h\r\n";
    }
    // Decided GBK, so the text must come back unchanged.
    EXPECT_EQ(ServerListAsGbk(gbk), gbk);
}

// A list far larger than one piece of the conversion, with characters of every length on the cuts.
TEST(ListEncoding, ALargeListConvertsAsAWhole) {
    // Builds the marked UTF-8 input and its expected GBK side by side until the input passes
    // 300000 bytes.
    std::string utf8 = "\xEF\xBB\xBF";
    std::string gbk;
    for (int i = 0; utf8.size() < 300'000; ++i) {
        const std::string_view pieces[][2] = {
            {"\xE6\xBA\x90", "\xD4\xB4"}, {"a", "a"},   {"\xC3\xA9", "\xA8\xA6"}, {"\xE2\x82\xAC\xE2\x82\xAC", "??"},
            {"\xF0\x9F\x98\x80", "?"},    {"\n", "\n"},
        };
        // Since 7 mod 6 is 1, `i * 7 % 6` equals `i % 6`, so the six pieces follow in turn; `i` =
        // 3 picks 21 % 6 = 3. Each euro sign becomes one `?`, and the four-byte emoji becomes one.
        const auto& piece = pieces[i * 7 % 6];
        utf8 += piece[0];
        gbk += piece[1];
    }
    EXPECT_EQ(ServerListAsGbk(utf8), gbk);
}

}  // namespace
}  // namespace quorvel
