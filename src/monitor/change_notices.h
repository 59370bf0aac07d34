#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitor/desktop_notifier.h"

namespace quorvel {

// One server's result in a poll. Texts are GBK.
struct ServerResult {
    std::string name;
    std::string host;
    bool answered = false;
};

// Decides, poll by poll, whether the desktop should hear that servers went offline or came back:
// - offline: a server that has answered since 开始 and then fails two polls in a row (one lost ping
//   on a lossy link is no alarm);
// - back: the first poll it answers after that, silent since the last answer before the silence;
// - at most one notice per poll, naming up to five servers offline now and up to five back since the
//   previous notice, each list with a count of the rest; a notice about a return still names the
//   servers that are down;
// - nothing while the window is active, and a change seen there is not sent later.
// Servers are told apart by name and host, as in the list. Safe to call from several threads.
class ChangeNotices {
public:
    static constexpr int kFailedPollsForOffline = 2;
    static constexpr std::size_t kNamesShown = 5;

    explicit ChangeNotices(DesktopNotifier& notifier) : notifier_(notifier) {}

    // 开始: no server has answered yet.
    void StartAfresh();

    // One poll's results in list order; when: the poll's end on a clock that counts every second
    // (suspend included), for the silent times. windowActive is asked only when there is news.
    void PollEnded(const std::vector<ServerResult>& results, std::chrono::seconds when,
                   const std::function<bool()>& windowActive);

private:
    struct ServerState {
        bool answeredSinceStart = false;
        bool offline = false;
        int failedPolls = 0;
        std::chrono::seconds lastAnswer{0};
    };
    std::mutex mutex_;
    DesktopNotifier& notifier_;
    std::unordered_map<std::string, ServerState> servers_;  // by name, NUL, host; guarded by mutex_
};

}  // namespace quorvel
