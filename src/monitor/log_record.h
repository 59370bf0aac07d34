#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "monitor/change_notices.h"

namespace quorvel {

// Where the offline log's lines go beyond the box, when the user asked for a record that lasts.
class LogRecord {
public:
    virtual ~LogRecord() = default;

    // 开始: returns are counted from here. GUI thread.
    virtual void StartAfresh() = 0;
    // The end of a poll, on its worker: boxLines, the lines the box got in this poll, in order (GBK);
    // results, every server's result in list order; when, the poll's end on a clock that counts every
    // second. Returns at once: the disk never holds up the poll.
    virtual void PollEnded(std::vector<std::string> boxLines, const std::vector<ServerResult>& results,
                           std::chrono::seconds when) = 0;
    // 停止: what was written is made durable. GUI thread; returns at once.
    virtual void Stopped() = 0;
};

}  // namespace quorvel
