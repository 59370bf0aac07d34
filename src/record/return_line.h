#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitor/change_notices.h"
#include "platform/local_clock.h"

namespace quorvel {

// The record's line for a server that answers again: the box's offline line with 恢复 and the silent
// time in place of 离线, "<time stamp> <name>  恢复 3分12秒\r\n". GBK, like the box's lines.
[[nodiscard]] std::string ReturnLogLine(const LocalDateTime& when, const std::string& name,
                                        std::chrono::seconds silent);

// Which servers come back in a poll: those that answer after the box got 离线 lines for them, each
// with a return line. The silent time runs from the end of the last poll in which the server answered
// (since 开始), or from the end of its first failed poll when it never did, to the end of this one.
// Lines that name the same server are one server, which answered when any of them did. Safe to call
// from several threads.
class ReturnLines {
public:
    // 开始: every server starts with a clean slate.
    void StartAfresh();

    // One poll's results in list order, at when on a clock that counts every second, stamped stamp:
    // the return lines, in list order.
    [[nodiscard]] std::vector<std::string> PollEnded(const std::vector<ServerResult>& results,
                                                     std::chrono::seconds when, const LocalDateTime& stamp);

private:
    struct Server {
        bool failing = false;                // the last poll had no answer: the box has 离线 for it
        bool heard = false;                  // it has answered since 开始
        std::chrono::seconds silentSince{};  // the end of the last poll with an answer, or the first failed one
        std::uint64_t poll = 0;              // the poll that last saw it
        bool answered = false;               // in that poll
    };
    std::mutex mutex_;
    std::uint64_t polls_ = 0;                          // guarded by mutex_
    std::unordered_map<std::string, Server> servers_;  // by name, NUL, host; guarded by mutex_
};

}  // namespace quorvel
