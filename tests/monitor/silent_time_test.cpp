/*
 * Checks SilentTimeText against a table of spans in seconds. Its GBK result is converted to UTF-8
 * so each row can be compared with a readable literal.
 */
#include "monitor/silent_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "common/gbk.h"

namespace quorvel {
namespace {

struct SilentCase {
    std::int64_t seconds;
    const char* text;
};

class SilentTimeTextTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentTimeTextTest, ReadsAsChinese) {
    EXPECT_EQ(GbkToUtf8(SilentTimeText(std::chrono::seconds{GetParam().seconds})), GetParam().text);
}

// The rows pin the rounding. 192 s is 3 min 12 s and shows both units. 3659 s shows only 1小时,
// because seconds drop once hours appear. 7399 s (2 h 3 min 19 s) keeps just hours and minutes,
// and -5 reads as 0秒.
INSTANTIATE_TEST_SUITE_P(Spans, SilentTimeTextTest,
                         ::testing::Values(SilentCase{-5, "0秒"}, SilentCase{0, "0秒"}, SilentCase{59, "59秒"},
                                           SilentCase{60, "1分"}, SilentCase{192, "3分12秒"},
                                           SilentCase{3599, "59分59秒"}, SilentCase{3600, "1小时"},
                                           SilentCase{3659, "1小时"}, SilentCase{7380, "2小时3分"},
                                           SilentCase{7399, "2小时3分"}, SilentCase{86399, "23小时59分"},
                                           SilentCase{86400, "1天"}, SilentCase{93600, "1天2小时"},
                                           SilentCase{40LL * 86400 + 3600 + 5, "40天1小时"}));

}  // namespace
}  // namespace quorvel
