// The real program, polling every 0.1 s, closed at a random moment: while a silent host is being
// waited for, between polls, or while a worker hands rows to the window. Every run must end with exit
// code 0 within a second of the close request. Several copies run side by side to keep this short;
// scripts/stress asks for many more runs (QUORVEL_CLOSE_RUNS) in sanitizer builds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "child_process.h"
#include "common/gbk.h"
#include "program_watch.h"
#include "real_program.h"
#include "scratch_folder.h"
#include "x11_windows.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAnswering = 60;
// The first tick comes 3 s after Start; then a poll lasts about two timeouts (the two silent hosts)
// plus the interval, so this span covers the first poll, the pause after it and one or two more.
constexpr int kCloseFromMs = 2800;
constexpr int kCloseToMs = 4800;
constexpr auto kExitLimit = 1000ms;

// Answering loopback hosts with, among them, a name that glibc refuses at once and two hosts that
// stay silent for the whole timeout when the program runs in its own namespace (see
// WriteIsolatingLauncher); without one they answer like the rest.
std::string ServerList() {
    std::string text;
    for (int i = 0; i < kAnswering; ++i) {
        text += "回环" + std::to_string(i) + "=127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                "\r\n";
        if (i == kAnswering / 3) {
            text += "坏=bad host\r\n静默=127.1.0.9\r\n";
        }
    }
    text += "静默二=127.1.0.10\r\n";
    return Utf8ToGbk(text);
}

struct Session {
    std::unique_ptr<ChildProcess> program;
    std::uint64_t window = 0;
    int otherThreads = 0;  // threads that look like workers before any poll (ThreadSanitizer has one)
    Clock::time_point closeAt;
    Clock::time_point closed;
    bool closeSent = false;
    bool finished = false;
    int workersAtClose = 0;
    long peakKb = -1;
    double exitMs = -1;
    std::optional<int> exitCode;
    std::string failure;
};

class RandomClose : public RealProgramTest {
protected:
    void PrepareRun() override {
        list_.Write(ServerList());
        isolated_ = geteuid() == 0 && (fs::exists("/usr/sbin/ip") || fs::exists("/sbin/ip"));
        if (isolated_) {
            WriteIsolatingLauncher(scratch_ / "isolated");
        }
    }

    std::unique_ptr<ChildProcess> Start() {
        if (!isolated_) {
            return std::make_unique<ChildProcess>(QUORVEL_BINARY, "/");
        }
        return std::make_unique<ChildProcess>(
            (scratch_ / "isolated").string(), "/",
            std::vector<std::string>{std::string("QUORVEL_PROGRAM=") + QUORVEL_BINARY});
    }

    // Starts a batch side by side, closes each at its own moment and watches all of them end.
    void RunBatch(std::vector<Session>& batch, std::mt19937& random) {
        std::uniform_int_distribution<int> closeDelay(kCloseFromMs, kCloseToMs);
        for (Session& run : batch) {
            run.program = Start();
        }
        for (Session& run : batch) {
            run.window = display_.WaitForWindowOfProcess(run.program->Pid(), kMainWindowTitle, 60s);
            if (run.window == 0) {
                run.failure = "the window never appeared";
                run.finished = true;
                continue;
            }
            run.otherThreads = PollWorkers(run.program->Pid());
            TypeIntervalAndStart(display_, run.window, "0.1");
            run.closeAt = Clock::now() + std::chrono::milliseconds(closeDelay(random));
        }
        for (bool pending = true; pending;) {
            pending = false;
            const auto now = Clock::now();
            for (Session& run : batch) {
                if (run.finished) {
                    continue;
                }
                pending = true;
                if (!run.closeSent && now >= run.closeAt) {
                    run.workersAtClose = PollWorkers(run.program->Pid()) - run.otherThreads;
                    run.peakKb = StatusKb(run.program->Pid(), "VmHWM");
                    display_.RequestClose(run.window);
                    run.closed = Clock::now();
                    run.closeSent = true;
                } else if (run.closeSent && !run.program->Running()) {
                    run.exitMs = MillisecondsBetween(run.closed, Clock::now());
                    run.exitCode = run.program->WaitForExit(0ms);
                    run.finished = true;
                } else if (!run.closeSent && !run.program->Running()) {
                    run.failure = "ended before the close, signal " + std::to_string(run.program->Signal());
                    run.finished = true;
                } else if (run.closeSent && now - run.closed > 10s) {
                    run.failure = "still running 10 s after the close";
                    run.finished = true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        for (Session& run : batch) {
            if (run.failure.empty() && run.exitCode != 0) {
                run.failure = run.exitCode ? "exit code " + std::to_string(*run.exitCode)
                                           : "killed by signal " + std::to_string(run.program->Signal());
            }
            if (run.failure.empty() && run.exitMs > std::chrono::duration<double, std::milli>(kExitLimit).count()) {
                run.failure = "ended only " + std::to_string(static_cast<int>(run.exitMs)) + " ms after the close";
            }
        }
    }

    ServerListBesideProgram list_;
    ScratchFolder scratch_{"close"};
    bool isolated_ = false;
};

TEST_F(RandomClose, EveryRunEndsWithZeroWithinOneSecondOfTheClose) {
    const long runs = EnvironmentCount("QUORVEL_CLOSE_RUNS", 10);
    const long side = EnvironmentCount("QUORVEL_CLOSE_SIDE_BY_SIDE", 5);
    const auto seed = static_cast<std::uint32_t>(EnvironmentCount("QUORVEL_RANDOM_SEED", std::random_device{}()));
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));

    std::vector<double> exitMs;
    int failures = 0;
    int duringPoll = 0;
    long peakKb = 0;
    for (long done = 0; done < runs;) {
        std::vector<Session> batch(static_cast<std::size_t>(std::min(side, runs - done)));
        RunBatch(batch, random);
        for (const Session& run : batch) {
            ++done;
            if (!run.failure.empty()) {
                ++failures;
                ADD_FAILURE() << "run " << done << " (seed " << seed << "): " << run.failure;
            }
            if (run.exitMs >= 0) {
                exitMs.push_back(run.exitMs);
            }
            duringPoll += run.workersAtClose > 0 ? 1 : 0;
            peakKb = std::max(peakKb, run.peakKb);
        }
    }
    const Spread spread = SpreadOf(exitMs);
    std::printf(
        "random close: runs=%ld failures=%d closed_during_poll=%d closed_outside_poll=%ld exit_ms_median=%.0f "
        "exit_ms_p95=%.0f exit_ms_max=%.0f vmhwm_max_kb=%ld isolated=%s seed=%u\n",
        runs, failures, duringPoll, runs - duringPoll, spread.median, spread.p95, spread.max, peakKb,
        isolated_ ? "yes" : "no", seed);
    RecordProperty("exit_ms_max", static_cast<int>(spread.max));
    // Closes that never met a running poll would not test what this is about.
    EXPECT_GT(duringPoll, 0) << "no close fell into a poll: was the interval typed and Start pressed?";
}

}  // namespace
}  // namespace quorvel::test
