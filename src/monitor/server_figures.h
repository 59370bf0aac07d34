#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/local_clock.h"

namespace quorvel {

// One server's figures since 开始: what its probes sent and got back, and since when its last result
// has been what it is.
struct ServerFigures {
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t totalMs = 0;  // of the answered probes' round trips
    std::int32_t minMs = 0;     // these three only once something answered
    std::int32_t maxMs = 0;
    std::int32_t lastMs = 0;  // the latest round trip measured, even if later probes failed
    bool online = false;
    LocalDateTime since;  // when the result turned to online (or offline); the first probe's time at first

    [[nodiscard]] std::uint64_t Lost() const { return sent - answered; }

    // resultMs: a probe's result, -1 for no answer. The clock is read only when the state changes,
    // so a poll of servers that stay as they were costs no time stamp.
    void Record(std::int32_t resultMs, LocalClock& clock);

    friend bool operator==(const ServerFigures&, const ServerFigures&) = default;
};

// The row's tooltip, GBK, lines ending in CR LF:
//   开始以来发送 12，应答 10，丢失 2，丢包率 16.7%
//   往返时间：最小 1 ms，平均 2.5 ms，最大 9 ms，最近 2 ms
//   自2016年3月26日14时5分7秒起在线
[[nodiscard]] std::string FiguresText(const ServerFigures& figures);

// One server's figures as a poll worker writes them and the GUI thread reads them, each at any time.
class SharedFigures {
public:
    void Record(std::int32_t resultMs, LocalClock& clock);
    [[nodiscard]] ServerFigures Snapshot() const;

private:
    mutable std::mutex mutex_;
    ServerFigures figures_;  // guarded by mutex_
};

// The figures of every server probed since 开始, one set per name and host: two lines that name the
// same server share theirs. Rows keep their server's set alive, so the rows still shown after a
// fresh start keep the figures they had until the next poll replaces them.
class FiguresBook {
public:
    // The figures of the server, counted from now if it has none yet.
    [[nodiscard]] std::shared_ptr<SharedFigures> Of(std::string_view name, std::string_view host);
    // 开始: every server counts again from nothing.
    void StartAfresh();

private:
    std::mutex mutex_;
    // Keyed by name, NUL, host: a text never holds a NUL, so no two servers meet on one key.
    std::unordered_map<std::string, std::shared_ptr<SharedFigures>> figures_;  // guarded by mutex_
};

}  // namespace quorvel
