#pragma once

#include <string>

namespace quorvel {

// The program's own words, as GBK bytes. Written once in UTF-8 here and converted on first use.
struct ProgramTexts {
    std::string start;           // 开始
    std::string stop;            // 停止
    std::string online;          // 在线
    std::string offline;         // 离线
    std::string offlineLogTail;  // "  离线\r\n"
    std::string year;            // 年
    std::string month;           // 月
    std::string day;             // 日
    std::string hour;            // 时
    std::string minute;          // 分
    std::string second;          // 秒
    std::string columnItem;      // 项目
    std::string columnStatus;    // 状态
    std::string columnSpeed;     // 速度
    std::string timeoutLabel;    // 超时
    std::string intervalUnit;    // 秒/次
    std::string errorMessage;    // "发生错误 "
    std::string errorTitle;      // 消息
    std::string offerPrefix;     // 发现新版:
    std::string offerTitle;      // 在线更新:
    std::string noPingPermission;
    // A row's figures (its tooltip), in the order they are shown.
    std::string figuresSent;       // 开始以来发送
    std::string figuresAnswered;   // ，应答
    std::string figuresLost;       // ，丢失
    std::string figuresLossRate;   // ，丢包率
    std::string figuresRoundTrip;  // 往返时间：
    std::string figuresMinimum;    // 最小
    std::string figuresAverage;    // ，平均
    std::string figuresMaximum;    // ，最大
    std::string figuresLatest;     // ，最近
    std::string figuresNoAnswer;   // 无应答
    std::string figuresFrom;       // 自
    std::string figuresSince;      // 起
    // The desktop notice on servers going offline or coming back.
    std::string noticeOfflineCount;  // " 台服务器离线"
    std::string noticeBackCount;     // " 台服务器恢复"
    std::string noticeComma;         // ，
    std::string noticeOffline;       // 离线：
    std::string noticeBack;          // 恢复：
    std::string noticeNameBreak;     // 、
    std::string noticeRest;          // "，另有 "
    std::string noticeRestUnit;      // " 台"
    std::string noticeSilent;        // "（无应答 "
    std::string noticeSilentEnd;     // ）
    std::string days;                // 天
    std::string hours;               // 小时
    std::string returnLogWord;       // "  恢复 ": the record's return line has it where the offline line has 离线
};

[[nodiscard]] const ProgramTexts& Texts();

}  // namespace quorvel
