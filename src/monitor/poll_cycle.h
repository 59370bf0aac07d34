#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_services.h"
#include "monitor/server_figures.h"

namespace quorvel {

// Interval text (seconds) to the timer period in ms: truncated toward zero; beyond the 32-bit range
// it is the largest period, since taking the low 32 bits could turn a huge interval into rapid polls.
[[nodiscard]] std::int32_t IntervalPeriodMs(std::string_view intervalText);

// Start/Stop and the timer-paced polls. One object for the program's life; workers keep a reference
// to it, so it must outlive them (the program never destroys its one).
class PollCycle {
public:
    static constexpr std::int32_t kFirstTickDelayMs = 3000;

    explicit PollCycle(MonitorServices services) : services_(services) {}

    void ToggleMonitoring();  // click of 按钮1, GUI thread
    void TimerTick();         // tick of 时钟1, GUI thread
    void PollServers();       // body of each poll worker

private:
    // What a poll did, as far as the notices and the record need it.
    struct PollOutcome {
        bool keepResults = false;
        bool keepBoxLines = false;
        std::vector<ServerResult> results;  // every server's, in list order
        std::vector<std::string> boxLines;  // every line the box got, in order
    };

    void ProbeAll(std::string_view serverList, PollOutcome& outcome);
    void ReportMissingPingPermission(PollOutcome& outcome);
    void RearmUnlessStopped();

    MonitorServices services_;
    FiguresBook figures_;  // counted since the last Start click
    // Set by the tick that starts a poll, cleared by the poll's last step; both on the GUI thread.
    std::atomic<bool> polling_{false};
    // The missing permission has been explained since it was last found granted: one line per refusal.
    std::atomic<bool> permissionReported_{false};
};

}  // namespace quorvel
