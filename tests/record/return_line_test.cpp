/*
 * Checks ReturnLogLine's GBK output, read as UTF-8, for a silence of minutes and seconds, one of
 * hours and minutes, and a midnight line with an empty name.
 */
#include "record/return_line.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/gbk.h"

namespace quorvel {
namespace {

TEST(ReturnLogLine, HasTheOfflineLinesShapeWithTheReturnAndItsSilentTime) {
    const LocalDateTime when{2016, 3, 26, 14, 5, 7};
    EXPECT_EQ(GbkToUtf8(ReturnLogLine(when, Utf8ToGbk("web1"), std::chrono::seconds{192})),
              "2016年3月26日14时5分7秒 web1  恢复 3分12秒\r\n");
    // 7380 s is 2 h 3 min 0 s, and the zero seconds are left out.
    EXPECT_EQ(GbkToUtf8(ReturnLogLine(when, Utf8ToGbk("数据库"), std::chrono::seconds{7380})),
              "2016年3月26日14时5分7秒 数据库  恢复 2小时3分\r\n");
    EXPECT_EQ(GbkToUtf8(ReturnLogLine({2016, 3, 26, 0, 0, 0}, "", std::chrono::seconds{5})),
              "2016年3月26日   恢复 5秒\r\n");
}

}  // namespace
}  // namespace quorvel
