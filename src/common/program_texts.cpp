/*
 * Builds the program's fixed words once, as GBK bytes. MakeTexts converts each UTF-8 literal with
 * Utf8ToGbk and fills a ProgramTexts by designated initializers. Texts hands out a reference to a
 * single instance, made on its first call. Every caller gets that same object, so the conversion
 * runs once per process.
 */
#include "common/program_texts.h"

#include "common/gbk.h"

namespace quorvel {
namespace {

// Designated initializers must follow the member order of ProgramTexts, so a new word goes in here
// at the same place it has in the struct. A member left out stays an empty string.
ProgramTexts MakeTexts() {
    return ProgramTexts{
        .start = Utf8ToGbk("开始"),
        .stop = Utf8ToGbk("停止"),
        .online = Utf8ToGbk("在线"),
        .offline = Utf8ToGbk("离线"),
        .offlineLogTail = Utf8ToGbk("  离线\r\n"),
        .year = Utf8ToGbk("年"),
        .month = Utf8ToGbk("月"),
        .day = Utf8ToGbk("日"),
        .hour = Utf8ToGbk("时"),
        .minute = Utf8ToGbk("分"),
        .second = Utf8ToGbk("秒"),
        .columnItem = Utf8ToGbk("项目"),
        .columnStatus = Utf8ToGbk("状态"),
        .columnSpeed = Utf8ToGbk("速度"),
        .timeoutLabel = Utf8ToGbk("超时"),
        .intervalUnit = Utf8ToGbk("秒/次"),
        .errorMessage = Utf8ToGbk("发生错误 "),
        .errorTitle = Utf8ToGbk("消息"),
        .offerPrefix = Utf8ToGbk("发现新版:"),
        .offerTitle = Utf8ToGbk("在线更新:"),
        .noPingPermission =
            Utf8ToGbk("系统不允许本程序发送 ping：请执行 sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"，"
                      "或以 root 身份对程序目录中的 quorvel-prober 执行 setcap cap_net_raw+p。\r\n"),
        .figuresSent = Utf8ToGbk("开始以来发送 "),
        .figuresAnswered = Utf8ToGbk("，应答 "),
        .figuresLost = Utf8ToGbk("，丢失 "),
        .figuresLossRate = Utf8ToGbk("，丢包率 "),
        .figuresRoundTrip = Utf8ToGbk("往返时间："),
        .figuresMinimum = Utf8ToGbk("最小 "),
        .figuresAverage = Utf8ToGbk("，平均 "),
        .figuresMaximum = Utf8ToGbk("，最大 "),
        .figuresLatest = Utf8ToGbk("，最近 "),
        .figuresNoAnswer = Utf8ToGbk("无应答"),
        .figuresFrom = Utf8ToGbk("自"),
        .figuresSince = Utf8ToGbk("起"),
        .noticeOfflineCount = Utf8ToGbk(" 台服务器离线"),
        .noticeBackCount = Utf8ToGbk(" 台服务器恢复"),
        .noticeComma = Utf8ToGbk("，"),
        .noticeOffline = Utf8ToGbk("离线："),
        .noticeBack = Utf8ToGbk("恢复："),
        .noticeNameBreak = Utf8ToGbk("、"),
        .noticeRest = Utf8ToGbk("，另有 "),
        .noticeRestUnit = Utf8ToGbk(" 台"),
        .noticeSilent = Utf8ToGbk("（无应答 "),
        .noticeSilentEnd = Utf8ToGbk("）"),
        .days = Utf8ToGbk("天"),
        .hours = Utf8ToGbk("小时"),
        .returnLogWord = Utf8ToGbk("  恢复 "),
    };
}

}  // namespace

// A function-local static is initialized exactly once, even when several threads make the first
// call together. Workers may therefore call this from any thread, and the reference stays valid to
// the end of the process.
const ProgramTexts& Texts() {
    // Never destroyed: poll workers that nobody joins keep writing these words while the process
    // ends, even when a library ends it through exit().
    static const auto* texts = new ProgramTexts(MakeTexts());
    return *texts;
}

}  // namespace quorvel
