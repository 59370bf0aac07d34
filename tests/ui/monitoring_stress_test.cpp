// The window under load: a list of 10,000 servers, boxes stuffed with a megabyte of text, and a
// thousand Start/Stop clicks while polls run. A 1 ms timer on the GUI thread measures how late the
// window's events get while a poll runs.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "log/log_view.h"
#include "monitored_window.h"
#include "platform/echo_probe.h"
#include "ui/main_window.h"
#include "ui/period_timer.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers slow everything several times over: fewer servers, and the delays are only reported.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Longer than any pause a loaded machine gives the GUI thread, shorter than a window that stopped
// serving events: the bound catches a hang, while scripts/bench reports the delay itself.
constexpr double kHangMs = 2000.0;

// The worst lateness of a 1 ms timer on the GUI thread: how much later than 1 ms after the previous
// tick a tick came. A window that handles no events for 80 ms shows as about 80 ms here.
class GuiDelayMeter {
public:
    GuiDelayMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (ticking_) {
                worst_ = std::max(worst_, now - previous_ - std::chrono::milliseconds(1));
            }
            previous_ = now;
            ticking_ = true;
        });
        timer_.start();
    }
    [[nodiscard]] double WorstMs() const { return std::chrono::duration<double, std::milli>(worst_).count(); }

private:
    QTimer timer_;
    Clock::time_point previous_;
    Clock::duration worst_{};
    bool ticking_ = false;
};

// Answers every host at once after a short pause and records the timeouts it was given.
class QuickEcho final : public EchoService {
public:
    explicit QuickEcho(std::chrono::microseconds pause) : pause_(pause) {}
    std::int32_t EchoProbe(const std::string&, std::int32_t timeoutMs) override {
        {
            std::lock_guard lock(mutex_);
            timeouts_.push_back(timeoutMs);
        }
        const int inFlight = ++inFlight_;
        int seen = mostInFlight_;
        while (inFlight > seen && !mostInFlight_.compare_exchange_weak(seen, inFlight)) {
        }
        std::this_thread::sleep_for(pause_);
        --inFlight_;
        return 0;
    }
    // Probes of one poll follow each other, so two at once can only come from two polls.
    int MostProbesAtOnce() const { return mostInFlight_; }
    bool EchoPermitted() override { return true; }
    std::vector<std::int32_t> Timeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    std::chrono::microseconds pause_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
    std::mutex mutex_;
    std::vector<std::int32_t> timeouts_;
};

// Passes probes on to another echo service and counts how many are in flight at once.
class InFlightEcho final : public EchoService {
public:
    explicit InFlightEcho(EchoService& inner) : inner_(inner) {}
    std::int32_t EchoProbe(const std::string& host, std::int32_t timeoutMs) override {
        const int inFlight = ++inFlight_;
        int seen = mostInFlight_;
        while (inFlight > seen && !mostInFlight_.compare_exchange_weak(seen, inFlight)) {
        }
        const std::int32_t result = inner_.EchoProbe(host, timeoutMs);
        --inFlight_;
        return result;
    }
    bool EchoPermitted() override { return inner_.EchoPermitted(); }
    int MostProbesAtOnce() const { return mostInFlight_; }

private:
    EchoService& inner_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
};

long OwnStatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string wanted = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(wanted, 0) == 0) {
            return std::stol(line.substr(wanted.size()));
        }
    }
    return -1;
}

// The window with the echo service of the case's choice.
class StressedWindow : public MonitoredWindow {
protected:
    // Start, then the first poll at once instead of three seconds later.
    void StartAndPollNow() {
        ASSERT_NO_FATAL_FAILURE(ClickStart());
        window_->PollTimer()->Tick();
    }

    bool WaitForPolls(int polls, int limitMs) {
        return RunEventsUntil([&] { return pollsStarted_ >= polls && runningWorkers_ == 0; }, limitMs);
    }
};

// Real ICMP to loopback: every host answers but one in a hundred, whose name glibc refuses at once.
TEST_F(StressedWindow, TenThousandServersPollToTheEndWhileTheWindowKeepsUp) {
    if (!SystemEchoService().EchoPermitted()) {
        GTEST_SKIP() << "this process may open no ICMP socket (neither ping_group_range nor CAP_NET_RAW)";
    }
    const int servers = kSanitized ? 2000 : 10000;
    std::string list;
    for (int i = 0; i < servers; ++i) {
        list += i % 100 == 99
                    ? "坏" + std::to_string(i) + "=bad host"
                    : "s" + std::to_string(i) + "=127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        list += "\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(WriteServerList(Utf8ToGbk(list)));
    InFlightEcho echo(SystemEchoService());
    Open(echo);
    window_->IntervalBox()->setText(QStringLiteral("0.1"));

    const long before = OwnStatusKb("VmHWM");
    const GuiDelayMeter meter;
    const auto start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(StartAndPollNow());
    // The first poll, then a second one 0.1 s after it, which clears the 10,000 rows first.
    ASSERT_TRUE(WaitForPolls(1, 120000)) << "the first poll did not end";
    const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(Rows(), servers);
    EXPECT_EQ(window_->LogBox()->toPlainText().count(QStringLiteral("离线")), servers / 100);
    ASSERT_TRUE(WaitForPolls(2, 120000)) << "the second poll did not end";
    const double twoMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ClickStartStop();
    ASSERT_TRUE(WaitForPolls(2, 10000));
    EXPECT_EQ(Rows(), servers);
    EXPECT_EQ(window_->ServerList()->topLevelItem(servers - 1)->text(0),
              QString::fromStdString("坏" + std::to_string(servers - 1)));
    EXPECT_EQ(echo.MostProbesAtOnce(), 1) << "two polls ran at once";

    const double delayMs = meter.WorstMs();
    std::printf(
        "%d servers: first_poll_ms=%.0f two_polls_ms=%.0f gui_delay_max_ms=%.1f vmhwm_kb=%ld vmhwm_before_kb=%ld\n",
        servers, firstMs, twoMs, delayMs, OwnStatusKb("VmHWM"), before);
    RecordProperty("gui_delay_max_ms", static_cast<int>(delayMs));
    RecordProperty("vmhwm_kb", static_cast<int>(OwnStatusKb("VmHWM")));
    if (!kSanitized) {
        EXPECT_LT(delayMs, kHangMs) << "the window stopped handling events during the poll";
    }
}

// Huge texts in 编辑框3 (timeout) and 编辑框1 (interval): every probe reads the timeout box and the end
// of the poll reads the interval box, on the GUI thread, while the window must keep up.
struct HugeBoxes {
    const char* name;
    QString timeout;
    QString interval;
    std::int32_t expectedTimeoutMs;
    std::int32_t expectedPeriodMs;
};

constexpr int kMegabyte = 1 << 20;

std::int32_t WrappedNines(qsizetype digits) {
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        value = value * 10 + 9;
    }
    return static_cast<std::int32_t>(value);
}

QString RandomText(std::mt19937& random) {
    QString text = QStringLiteral("z");
    std::uniform_int_distribution<int> unit(1, 0xFFFF);  // lone surrogates included
    while (text.size() < kMegabyte) {
        text += QChar(static_cast<char16_t>(unit(random)));
    }
    return text;
}

class HugeBoxText : public StressedWindow, public testing::WithParamInterface<int> {};

TEST_P(HugeBoxText, APollReadsThemWithoutFreezingTheWindow) {
    std::mt19937 random(7);
    const QString nines(kMegabyte, QLatin1Char('9'));
    const HugeBoxes cases[] = {
        {"number then letters", QStringLiteral("300") + QString(kMegabyte, QLatin1Char('x')),
         QStringLiteral("0.2") + QString(kMegabyte, QLatin1Char('y')), 300, 200},
        // Only as many characters as the box keeps are read; the wrapped value is whatever they give.
        {"digits only", nines, nines, -1, std::numeric_limits<std::int32_t>::max()},
        {"full-width number then ideographs", QStringLiteral("３００") + QString(kMegabyte, QChar(0x4E2D)),
         QStringLiteral("０．５") + QString(kMegabyte, QChar(0x4E2D)), 300, 500},
        {"random UTF-16 units", RandomText(random), RandomText(random), 0, 0},
    };
    const HugeBoxes& row = cases[GetParam()];
    SCOPED_TRACE(row.name);

    QuickEcho echo(std::chrono::milliseconds(5));
    ASSERT_NO_FATAL_FAILURE(WriteServerList("a=127.0.0.1\r\nb=127.0.0.2\r\nc=127.0.0.3\r\nd=127.0.0.4\r\n"));
    Open(echo);
    const auto typing = Clock::now();
    window_->TimeoutBox()->setText(row.timeout);
    window_->IntervalBox()->setText(row.interval);
    const double typingMs = std::chrono::duration<double, std::milli>(Clock::now() - typing).count();
    const qsizetype kept = window_->TimeoutBox()->text().size();
    // The first paint of the boxes lays out all that text; it is timed apart from the poll.
    const auto painting = Clock::now();
    RunEventsFor(50);
    const double paintMs = std::chrono::duration<double, std::milli>(Clock::now() - painting).count() - 50;

    const GuiDelayMeter meter;
    ASSERT_NO_FATAL_FAILURE(StartAndPollNow());
    ASSERT_TRUE(WaitForPolls(1, 30000));
    const double delayMs = meter.WorstMs();

    const std::int32_t expectedTimeout = row.expectedTimeoutMs == -1 ? WrappedNines(kept) : row.expectedTimeoutMs;
    const std::vector<std::int32_t> timeouts = echo.Timeouts();
    EXPECT_EQ(timeouts, std::vector<std::int32_t>(4, expectedTimeout));
    EXPECT_EQ(Period(), row.expectedPeriodMs);
    EXPECT_EQ(Rows(), 4);
    std::printf(
        "huge box text (%s): offered=%lld kept=%lld set_text_ms=%.1f first_paint_ms=%.1f poll_gui_delay_max_ms=%.1f\n",
        row.name, static_cast<long long>(row.timeout.size()), static_cast<long long>(kept), typingMs, paintMs, delayMs);
    if (!kSanitized) {
        EXPECT_LT(delayMs, kHangMs) << "the window froze while the poll read the boxes";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HugeBoxText, testing::Range(0, 4));

// A thousand clicks at random moments while polls of a few milliseconds follow each other 1 ms apart:
// polls never run side by side, and at the end the timer agrees with the caption.
TEST_F(StressedWindow, ThousandStartStopClicksNeverOverlapPollsAndLeaveTheTimerAsTheCaptionSays) {
    constexpr int kServers = 10;
    constexpr int kClicks = 1000;  // the Start click that begins the first poll and 999 more
    std::string list;
    for (int i = 0; i < kServers; ++i) {
        list += "s" + std::to_string(i) + "=127.0.0." + std::to_string(i + 1) + "\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(WriteServerList(list));
    QuickEcho echo(std::chrono::microseconds(300));
    Open(echo);
    window_->IntervalBox()->setText(QStringLiteral("0.001"));
    ASSERT_NO_FATAL_FAILURE(StartAndPollNow());
    ASSERT_TRUE(RunEventsUntil([this] { return pollsStarted_ >= 3; }, 5000)) << "polls do not follow each other";

    // A Start click arms the timer for 3 s, which a burst of clicks never lets pass, so polls would stop
    // after the first Stop. Whenever the timer is armed it may as well elapse now: a tick then stands
    // for the countdown running out at that moment, also while a poll runs.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, 3);
    std::bernoulli_distribution elapses(0.5);
    int clicksDuringPoll = 0;
    int ticksDuringPoll = 0;
    const int pollsBefore = pollsStarted_;
    for (int click = 1; click < kClicks; ++click) {
        clicksDuringPoll += runningWorkers_ > 0 ? 1 : 0;
        ClickStartStop();
        RunEventsFor(pause(random));
        if (Period() > 0 && elapses(random)) {
            ticksDuringPoll += runningWorkers_ > 0 ? 1 : 0;
            emit window_->PollTimer()->Tick();
        }
    }
    const int pollsDuring = pollsStarted_ - pollsBefore;

    // An even number of clicks: monitoring is off, and once the last poll is over nothing follows.
    ASSERT_EQ(Caption(), QStringLiteral("开始"));
    ASSERT_TRUE(RunEventsUntil([this] { return runningWorkers_ == 0; }, 10000));
    EXPECT_EQ(Period(), 0);
    const int pollsAfterStop = pollsStarted_;
    RunEventsFor(100);
    EXPECT_EQ(pollsStarted_.load(), pollsAfterStop) << "a poll started while the caption read 开始";
    EXPECT_EQ(Rows(), kServers) << "the last poll left a partial or doubled list";

    // One more click: monitoring is on, so the timer is armed.
    ClickStartStop();
    EXPECT_EQ(Caption(), QStringLiteral("停止"));
    EXPECT_GT(Period(), 0);

    // A worker thread lives a moment past its poll's last step, which is where the next poll may begin;
    // the threads alive at once are shown for information, the probes in flight are what must not overlap.
    std::printf(
        "start/stop storm: clicks=%d clicks_during_poll=%d ticks_during_poll=%d polls_during_clicks=%d "
        "most_probes_at_once=%d most_worker_threads_at_once=%d\n",
        kClicks, clicksDuringPoll, ticksDuringPoll, pollsDuring, echo.MostProbesAtOnce(), mostAtOnce_.load());
    EXPECT_EQ(echo.MostProbesAtOnce(), 1) << "two polls ran at once";
    EXPECT_GT(pollsDuring, 20) << "too few polls ran during the clicks to say anything";
}

}  // namespace
}  // namespace quorvel
