/*
 * Checks LogLines against the plain text that its appended pieces make. A fixture keeps the same
 * bytes in a string and, after each test's appends, compares line contents, UTF-16 lengths, line
 * starts and the lookup from a position to its line. Positions are a line plus a UTF-16 column, so
 * a local UTF-8 to UTF-16 decoder gives the expected counts. Other tests cut slices between two
 * positions, from a short mixed-width text and from a store spanning several chunks, and compare
 * both the copied text and its UTF-8 size.
 */
#include "log/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

using namespace std::literals;

// What Qt would make of the same text, in UTF-16 units, to check positions against.
std::u16string Utf16(std::string_view utf8) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte alone, and the mask keeps its payload bits:
        // 0x7F >> 2 is 0x1F for a two-byte lead, 0x0F for three and 0x07 for four.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        // Code points above the basic plane become a surrogate pair: 😀, U+1F600, is 0xF600 after
        // the subtraction, giving 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return units;
}

// The whole text's UTF-8 bytes, as a copy of all of it would need.
std::size_t WholeUtf8Size(const LogLines& store) {
    return store.TextUtf8Size({{}, store.End()});
}

// Cuts at each LF only, so n breaks give n + 1 lines: "a\nb\n" gives "a", "b" and an empty last
// line, and empty text gives one empty line, matching the empty store.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    return lines;
}

// Appends pieces and holds the store to the plain text they make: line by line, and every position.
class LogLinesModel : public testing::Test {
protected:
    void Append(std::string_view piece) {
        store_.Append(piece);
        text_ += piece;
    }

    void ExpectSameAsText() const {
        const std::vector<std::string> lines = SplitLines(text_);
        ASSERT_EQ(store_.LineCount(), lines.size());
        EXPECT_EQ(WholeUtf8Size(store_), text_.size());
        EXPECT_EQ(store_.Utf16Size(), Utf16(text_).size());
        std::size_t start = 0;
        for (std::size_t line = 0; line < lines.size(); ++line) {
            ASSERT_EQ(store_.Line(line), lines[line]) << "line " << line;
            const std::size_t length = Utf16(lines[line]).size();
            ASSERT_EQ(store_.LineUtf16Length(line), length);
            ASSERT_EQ(store_.LineStartUtf16(line), start) << "line " << line;
            ASSERT_EQ(store_.LineAtUtf16(start), line);
            ASSERT_EQ(store_.LineAtUtf16(start + length), line) << "its break belongs to it";
            // A line's break counts as one UTF-16 unit, so the next line starts length + 1 further
            // on.
            start += length + 1;
        }
        const std::size_t last = lines.size() - 1;
        // The range from the default position to the end of the last line must rebuild the whole
        // text, breaks included.
        EXPECT_EQ(store_.Text({{}, {last, store_.LineUtf16Length(last)}}), text_);
    }

    LogLines store_;
    std::string text_;
};

TEST_F(LogLinesModel, EmptyStoreHoldsOneEmptyLine) {
    ExpectSameAsText();
    EXPECT_EQ(store_.Text({{0, 0}, {0, 0}}), "");
}

TEST_F(LogLinesModel, LinesOfOfflineServersFillManyChunks) {
    // About 70 bytes a line: a few thousand lines fill several chunks and offset pages.
    for (int i = 0; i < 9000; ++i) {
        Append("2026年12月12日23时5分" + std::to_string(i % 60) + "秒 一二三四五六七八九十  离线\n");
    }
    // These asserts keep the test meaningful: with fewer bytes or lines the store would not cross
    // a chunk or page edge.
    ASSERT_GT(WholeUtf8Size(store_), 8 * LogLines::kChunkBytes);
    ASSERT_GT(store_.LineCount(), 2 * LogLines::kOffsetsPerPage);
    ExpectSameAsText();
}

TEST_F(LogLinesModel, PiecesWithoutBreaksContinueTheOpenLineAcrossAChunkEnd) {
    // Each piece is about a thousand bytes with no break, so one line grows across chunk ends. The
    // emoji puts a two-unit character into it, and every seventh piece is followed by two breaks,
    // which close the line and leave an empty one.
    const std::string piece = "ab中😀" + std::string(1000, 'x');
    for (int i = 0; i < 200; ++i) {
        Append(piece);
        if (i % 7 == 6) {
            Append("\n\n");  // an empty line too
        }
    }
    ExpectSameAsText();
}

TEST_F(LogLinesModel, ALineLongerThanAChunkKeepsItsWholeText) {
    Append("first\n");
    // The middle line alone holds three chunks' worth of bytes.
    Append(std::string(3 * LogLines::kChunkBytes, 'y'));
    Append("z\nlast");
    ExpectSameAsText();
}

struct SliceRow {
    const char* note;
    std::size_t fromLine, fromColumn, toLine, toColumn;
    std::string_view expected;
};

void PrintTo(const SliceRow& row, std::ostream* out) {
    *out << row.note;
}

class LogLinesSlice : public testing::TestWithParam<SliceRow> {};

// Columns count UTF-16 units: 😀 is two, 中 one; a column inside a pair stops before it.
TEST_P(LogLinesSlice, TextBetweenTwoPositions) {
    LogLines store;
    store.Append("a中😀b\n第二行\n\nend");
    const SliceRow& row = GetParam();
    EXPECT_EQ(store.Text({{row.fromLine, row.fromColumn}, {row.toLine, row.toColumn}}), row.expected);
    // The size query must agree byte for byte with the text that the same range copies.
    EXPECT_EQ(store.TextUtf8Size({{row.fromLine, row.fromColumn}, {row.toLine, row.toColumn}}), row.expected.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, LogLinesSlice,
                         testing::Values(SliceRow{"WithinALine", 0, 1, 0, 4, "中😀"},
                                         SliceRow{"HalfAPairIsLeftOut", 0, 0, 0, 3, "a中"},
                                         SliceRow{"FromALineEndTakesItsBreak", 0, 5, 1, 1, "\n第"},
                                         SliceRow{"AcrossAnEmptyLine", 1, 2, 3, 3, "行\n\nend"},
                                         SliceRow{"EmptyRange", 2, 0, 2, 0, ""},
                                         SliceRow{"PastALineEndStopsAtIt", 3, 1, 3, 99, "nd"}),
                         [](const auto& info) { return std::string(info.param.note); });

TEST(LogLines, ASelectionAcrossChunksCopiesEveryLineOnce) {
    LogLines store;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string line = "第" + std::to_string(i) + "行 服务器名称十个汉字  离线";
        store.Append(line + "\n");
        if (i >= 10 && i < 4990) {
            expected += (i == 10 ? line.substr(3) : line) + "\n";
        }
    }
    expected += "第4990";
    ASSERT_GT(WholeUtf8Size(store), 3 * LogLines::kChunkBytes);
    EXPECT_EQ(store.Text({{10, 1}, {4990, 5}}), expected);
}

}  // namespace
}  // namespace quorvel
