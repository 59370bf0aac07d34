#pragma once

#include <functional>

#include "monitor/change_notices.h"
#include "monitor/log_record.h"
#include "monitor/shared_text.h"
#include "monitor/window_controls.h"
#include "platform/echo_probe.h"
#include "platform/local_clock.h"

namespace quorvel {

// Starts work on a new thread that nobody joins; false when no thread could be created.
using ThreadStarter = std::function<bool(std::function<void()>)>;

[[nodiscard]] bool StartDetachedThread(std::function<void()> work);

// Everything monitoring talks to: the window, the network, the clock, the server list and threads.
struct MonitorServices {
    WindowControls& controls;
    EchoService& echo;
    LocalClock& clock;
    SharedText& serverList;  // each click loads it, each poll takes it
    ThreadStarter startThread = StartDetachedThread;
    ChangeNotices* notices = nullptr;  // none: the desktop hears nothing of the polls
    LogRecord* record = nullptr;       // none: the offline log lives in the box alone
};

}  // namespace quorvel
