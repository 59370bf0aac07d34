/*
 * Runs one server's probe for a poll: ProbeServer reads the timeout, pings, feeds the result into
 * the server's figures, adds its row and, on no reply, writes an offline log line. StampOnce lets
 * the figures' change time and that log line share one time stamp, and LastRow keeps the index of
 * the row just added.
 */
#include "monitor/probe_server.h"

#include <optional>

#include "common/program_texts.h"
#include "monitor/number_text.h"

namespace quorvel {
namespace {

// One time stamp per probe, taken when first asked for: the log line and the figures' change time
// then agree, and a probe that needs neither reads no clock.
class StampOnce final : public LocalClock {
public:
    explicit StampOnce(LocalClock& clock) : clock_(clock) {}

    LocalDateTime Now() override {
        if (!stamp_) {
            stamp_ = clock_.Now();
        }
        return *stamp_;
    }

private:
    LocalClock& clock_;
    std::optional<LocalDateTime> stamp_;
};

}  // namespace

std::atomic<std::int32_t> LastRow{0};

std::string OfflineLogLine(const LocalDateTime& when, const std::string& name) {
    return DateTimeText(when) + " " + name + Texts().offlineLogTail;
}

bool ProbeServer(MonitorServices& services, FiguresBook& figures, const std::string& host, const std::string& name,
                 std::vector<std::string>* boxLines) {
    WindowControls& controls = services.controls;
    const std::int32_t timeoutMs = TextToInt(controls.TimeoutText());
    const std::int32_t result = services.echo.EchoProbe(host, timeoutMs);
    const std::string resultText = std::to_string(result);
    // Only the exact value -1 counts as offline; any other result, another negative one included,
    // is an answer, the same rule ServerFigures::Record keeps.
    const bool offline = resultText == "-1";

    StampOnce clock(services.clock);
    std::shared_ptr<SharedFigures> serverFigures = figures.Of(name, host);
    serverFigures->Record(result, clock);
    // Moving the pointer gives the row one reference while the book keeps its own, so later polls
    // keep adding to the same figures.
    LastRow = controls.AddServerRow({name, offline ? Texts().offline : Texts().online, resultText + " ms"},
                                    std::move(serverFigures));
    if (offline) {
        std::string line = OfflineLogLine(clock.Now(), name);
        controls.AppendLog(line);
        if (boxLines) {
            boxLines->push_back(std::move(line));
        }
    }
    return !offline;
}

}  // namespace quorvel
