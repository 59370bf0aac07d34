#include "monitor/poll_cycle.h"

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "common/program_texts.h"
#include "monitor/number_text.h"
#include "monitor/probe_server.h"
#include "monitor/server_entry.h"
#include "monitor/server_list.h"
#include "monitor/split_text.h"

namespace quorvel {

bool StartDetachedThread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::int32_t IntervalPeriodMs(std::string_view intervalText) {
    const double product = std::trunc(TextToNumber(intervalText) * 1000.0);
    if (!(product > 0)) {
        return 0;
    }
    if (product >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(product);
}

void PollCycle::ToggleMonitoring() {
    LoadServerList(services_.serverList);
    WindowControls& controls = services_.controls;
    if (controls.ButtonCaption() == Texts().start) {
        services_.echo.AskPermissionAgain();
        figures_.StartAfresh();
        if (services_.notices) {
            services_.notices->StartAfresh();
        }
        if (services_.record) {
            services_.record->StartAfresh();
        }
        controls.SetButtonCaption(Texts().stop);
        controls.SetTimerPeriod(kFirstTickDelayMs);
    } else {
        controls.SetButtonCaption(Texts().start);
        controls.SetTimerPeriod(0);
        if (services_.record) {
            services_.record->Stopped();
        }
    }
}

void PollCycle::TimerTick() {
    // Polls never overlap: a tick that finds one running starts none.
    if (polling_.exchange(true)) {
        return;
    }
    if (!services_.startThread([this] { PollServers(); })) {
        polling_ = false;  // the timer is still armed; the next tick tries again
    }
}

void PollCycle::PollServers() {
    WindowControls& controls = services_.controls;
    controls.SetTimerPeriod(0);
    controls.RemoveAllRows();
    // Kept only for the notices and the record: a poll without them keeps no copy of what it did.
    PollOutcome outcome;
    outcome.keepResults = services_.notices != nullptr || services_.record != nullptr;
    outcome.keepBoxLines = services_.record != nullptr;
    ReportMissingPingPermission(outcome);
    const std::shared_ptr<const std::string> serverList = services_.serverList.Snapshot();
    if (serverList) {
        ProbeAll(*serverList, outcome);
    }
    if (outcome.keepResults) {
        const std::chrono::seconds when = SecondsSinceBoot();
        if (services_.notices) {
            services_.notices->PollEnded(outcome.results, when, [&controls] { return controls.WindowActive(); });
        }
        if (services_.record) {
            services_.record->PollEnded(std::move(outcome.boxLines), outcome.results, when);
        }
    }
    RearmUnlessStopped();
}

void PollCycle::ProbeAll(std::string_view serverList, PollOutcome& outcome) {
    // One line at a time: a list of millions of short lines must not cost a table of all of them.
    SplitText lines = SplitText::Lines(serverList);
    while (const std::optional<std::string_view> line = lines.Next()) {
        // A name without a host is still probed (and fails), so the user sees the faulty line.
        if (const std::optional<ServerEntry> entry = ReadServerEntry(*line)) {
            std::string host(entry->host);
            std::string name(entry->name);
            const bool answered =
                ProbeServer(services_, figures_, host, name, outcome.keepBoxLines ? &outcome.boxLines : nullptr);
            if (outcome.keepResults) {
                outcome.results.push_back({std::move(name), std::move(host), answered});
            }
        }
    }
}

void PollCycle::ReportMissingPingPermission(PollOutcome& outcome) {
    if (services_.echo.EchoPermitted()) {
        permissionReported_ = false;  // should it be taken away again, that is news worth a line
        return;
    }
    if (!permissionReported_.exchange(true)) {
        services_.controls.AppendLog(Texts().noPingPermission);
        if (outcome.keepBoxLines) {
            outcome.boxLines.push_back(Texts().noPingPermission);
        }
    }
}

void PollCycle::RearmUnlessStopped() {
    WindowControls& controls = services_.controls;
    // Reading the caption and writing the period form one step, so a Stop click cannot slip between
    // them: a poll that ends after Stop leaves the timer stopped.
    controls.Atomically([&] {
        const std::int32_t periodMs = IntervalPeriodMs(controls.IntervalText());
        if (controls.ButtonCaption() != Texts().start) {
            controls.SetTimerPeriod(periodMs);
        }
        polling_ = false;
    });
}

}  // namespace quorvel
