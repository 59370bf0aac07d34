/*
 * Checks ShortenedForBox, which fits text into a box of at most 3 lines of at most 5 bytes for the
 * table rows (one line as given by the 40-line, 80-byte call), by comparing its result with a
 * hand-made expected string. A line ends at "\n", with or without a "\r" before it. A line that is
 * too long is cut at the byte limit without splitting a two-byte GBK character and is marked with
 * MORE. A fourth line and everything after it become a single MORE line.
 */
#include "update/box_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// GBK: 更 B8FC, 新 D0C2, … A1AD
#define GENG "\xB8\xFC"
#define XIN "\xD0\xC2"
#define MORE "\xA1\xAD"

struct ShortenRow {
    const char* name;
    std::string text;
    std::string shown;  // with at most 3 lines of at most 5 bytes
};

// Trace of BothLimitsTogether: the first line of 7 bytes keeps 5. The line of three 2-byte
// characters keeps 4 bytes, since a 5th byte would be a lone lead byte. "xy" fits, and "z" as a
// fourth line becomes MORE.
const ShortenRow kShortenRows[] = {
    {"Empty", "", ""},
    {"ShortTextStaysAsItIs", "ab\r\ncd", "ab\r\ncd"},
    {"ThreeLinesWithTheirBreaksStay", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
    {"FourthLineBecomesALineOfDots", "a\r\nb\r\nc\r\nd", "a\r\nb\r\nc\r\n" MORE},
    {"ManyLinesGiveOneLineOfDots", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", "1\r\n2\r\n3\r\n" MORE},
    {"EmptyLinesCount", "\r\n\r\n\r\nx", "\r\n\r\n\r\n" MORE},
    {"LineFeedAloneEndsALine", "a\nb\nc\nd", "a\nb\nc\n" MORE},
    {"LineOfFiveBytesStays", "abcde\r\nx", "abcde\r\nx"},
    {"LongerLineIsCutAndMarked", "abcdefgh\r\nx", "abcde" MORE "\r\nx"},
    {"LastLineIsCutToo", "x\r\nabcdefgh", "x\r\nabcde" MORE},
    {"CutNeverHalvesACharacter", GENG XIN GENG XIN, GENG XIN MORE},
    {"CutAfterOddAsciiKeepsWholeCharacters", "a" GENG XIN GENG, "a" GENG XIN MORE},
    {"CutBeforeACharacterThatWouldNotFit", "abcd" GENG, "abcd" MORE},
    {"CarriageReturnInsideALineIsText", "ab\rcdefg", "ab\rcd" MORE},
    {"LeadByteAtTheEndOfACutLineIsLeftOut",
     "abcd\xB8"
     "\xB8"
     "x",
     "abcd" MORE},
    {"BothLimitsTogether", "abcdefg\r\n" GENG XIN GENG "\r\nxy\r\nz",
     "abcde" MORE "\r\n" GENG XIN MORE "\r\nxy\r\n" MORE},
};

class ShortenedForBoxTest : public ::testing::TestWithParam<ShortenRow> {};

TEST_P(ShortenedForBoxTest, KeepsWhatFitsAndMarksTheRest) {
    EXPECT_EQ(ShortenedForBox(GetParam().text, 3, 5), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, ShortenedForBoxTest, ::testing::ValuesIn(kShortenRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortenedForBox, AMebibyteLineIsCutToItsFirstWholeCharacters) {
    std::string line;
    while (line.size() < (std::size_t{1} << 20)) {
        line += "x" GENG;  // odd and even positions both hold lead bytes
    }
    // Each "x" GENG group is 3 bytes, so 26 groups fill 78 bytes and byte 78 is an "x". Byte 79 is
    // a lead byte whose trail byte falls past the 80-byte limit, so the cut comes after 79 bytes.
    EXPECT_EQ(ShortenedForBox(line, 40, 80), line.substr(0, 79) + MORE);
}

}  // namespace
}  // namespace quorvel
