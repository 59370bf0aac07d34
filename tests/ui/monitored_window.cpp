/*
 * Test fixture that wires the real main window, its controls and poll cycle, and wraps the thread
 * starter so every poll worker is counted. WriteServerList holds an exclusive lock on the program
 * directory from the write until TearDown, which removes the list file before closing the lock.
 * TearDown stops monitoring, waits for workers to finish, then destroys the window before the
 * cycle, controls and gateway. The event-loop helpers pump the GUI thread every 2 ms instead of
 * sleeping.
 */
#include "monitored_window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/core/server_list_text.h"
#include "platform/local_clock.h"
#include "platform/program_directory.h"
#include "ui/period_timer.h"

namespace quorvel {
namespace {

std::filesystem::path ListPath() {
    return ProgramDirectory() + "/server.txt";
}

}  // namespace

// Returns done() once more at the end, so a timeout still reports true if the condition came true
// meanwhile; the check before exec skips the loop when it already holds.
bool RunEventsUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(2);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
    return done();
}

void RunEventsFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps the limit from ending the wait before the deadline does.
    RunEventsUntil([until] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

void MonitoredWindow::TearDown() {
    if (window_ && Caption() != QStringLiteral("开始")) {
        ClickStartStop();  // a poll that ends after Stop leaves the timer stopped
    }
    // After 60 s with a worker alive, the objects are leaked rather than freed so the worker never
    // touches freed memory; nulling window_ turns the delete below into a no-op.
    if (!RunEventsUntil([this] { return runningWorkers_ == 0; }, 60000)) {
        ADD_FAILURE() << "a poll worker is still running; what it reaches is left alive";
        static_cast<void>(gateway_.release());
        static_cast<void>(controls_.release());
        static_cast<void>(cycle_.release());
        window_ = nullptr;
    }
    delete window_.data();
    cycle_.reset();
    controls_.reset();
    gateway_.reset();
    ServerListText().Release();
    // Only set once WriteServerList opened the directory; the file goes before the lock is
    // released.
    if (directoryLock_ >= 0) {
        std::error_code ignored;
        std::filesystem::remove(ListPath(), ignored);
        close(directoryLock_);
    }
}

void MonitoredWindow::WriteServerList(const std::string& gbkText) {
    directoryLock_ = open(ProgramDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directoryLock_, 0);
    ASSERT_EQ(flock(directoryLock_, LOCK_EX), 0);
    std::ofstream(ListPath(), std::ios::binary | std::ios::trunc) << gbkText;
    listText_ = gbkText;
}

void MonitoredWindow::Open(EchoService& echo) {
    MainWindow::Handlers handlers;
    handlers.buttonClicked = [this] { cycle_->ToggleMonitoring(); };
    handlers.timerTick = [this] { cycle_->TimerTick(); };
    window_ = new MainWindow(std::move(handlers));
    gateway_ = std::make_unique<GuiGateway>();
    controls_ = std::make_unique<MainWindowControls>(*gateway_, window_);
    MonitorServices services{*controls_, echo, SystemLocalClock(), ServerListText()};
    services.startThread = [this](std::function<void()> work) {
        const int running = ++runningWorkers_;
        int seen = mostAtOnce_;
        // On failure compare_exchange_weak reloads seen, so the loop ends once the recorded peak
        // is at least this count.
        while (running > seen && !mostAtOnce_.compare_exchange_weak(seen, running)) {
        }
        ++pollsStarted_;
        const bool started = StartDetachedThread([this, work = std::move(work)] {
            work();
            --runningWorkers_;
        });
        // A thread that never started must not be counted, or TearDown would wait for it.
        if (!started) {
            --runningWorkers_;
        }
        return started;
    };
    cycle_ = std::make_unique<PollCycle>(services);
    window_->show();
}

void MonitoredWindow::ClickStartStop() {
    QTest::mouseClick(Find<QPushButton>("按钮1"), Qt::LeftButton);
}

void MonitoredWindow::ClickStart() {
    ClickStartStop();
    ASSERT_EQ(Caption(), QStringLiteral("停止"));
    const auto loaded = ServerListText().Snapshot();
    ASSERT_TRUE(loaded && *loaded == listText_) << "server.txt was changed by another test";
}

QString MonitoredWindow::Caption() {
    return Find<QPushButton>("按钮1")->text();
}
std::int32_t MonitoredWindow::Period() {
    return Find<PeriodTimer>("时钟1")->Period();
}
int MonitoredWindow::Rows() {
    return Find<QTreeWidget>("超级列表框1")->topLevelItemCount();
}

}  // namespace quorvel
