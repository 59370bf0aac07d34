#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitor/poll_cycle.h"
#include "platform/echo_probe.h"
#include "ui/gui_gateway.h"
#include "ui/main_window.h"
#include "ui/main_window_controls.h"

namespace quorvel {

// Runs the GUI thread's event loop until the condition holds or the time is up. QTest::qWaitFor would
// sleep 10 ms between rounds of events, and a poll hands the GUI thread a call per server: a list of
// thousands would crawl.
bool RunEventsUntil(const std::function<bool()>& done, int limitMs);
void RunEventsFor(int ms);

// The window, its controls and the poll cycle wired as the program wires them, on the real clock and
// the echo service of the case's choice. Only the thread starter is wrapped, to count polls and their
// workers: a case may end only once no worker can reach the objects it is about to destroy.
class MonitoredWindow : public testing::Test {
protected:
    void TearDown() override;

    // ctest runs every case as a process of its own, in parallel, and the Start click reads the list
    // file beside the binary, one for all of them (the monitor tests write there too): this takes the
    // directory's lock for the rest of the case before writing.
    void WriteServerList(const std::string& gbkText);
    void Open(EchoService& echo);

    void ClickStartStop();
    // Start, and make sure the poll will see the list this case wrote.
    void ClickStart();

    QString Caption();
    std::int32_t Period();
    int Rows();

    // Controls are found by their product names, so a renamed control fails here.
    template <class Control>
    Control* Find(const char* name) {
        auto* control = window_->findChild<Control*>(QString::fromUtf8(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    std::unique_ptr<GuiGateway> gateway_;
    QPointer<MainWindow> window_;
    std::unique_ptr<MainWindowControls> controls_;
    std::unique_ptr<PollCycle> cycle_;
    std::atomic<int> runningWorkers_{0};
    std::atomic<int> mostAtOnce_{0};
    std::atomic<int> pollsStarted_{0};

private:
    std::string listText_;
    int directoryLock_ = -1;
};

}  // namespace quorvel
