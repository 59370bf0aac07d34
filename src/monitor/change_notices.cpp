#include "monitor/change_notices.h"

#include <algorithm>

#include "common/program_texts.h"
#include "monitor/silent_time.h"

namespace quorvel {
namespace {

std::string ServerKey(const ServerResult& result) {
    std::string key;
    key.reserve(result.name.size() + 1 + result.host.size());
    key.append(result.name).push_back('\0');
    key.append(result.host);
    return key;
}

// A line without a name is still a server the user may want to hear of; its host tells which.
const std::string& ShownName(const ServerResult& result) {
    return result.name.empty() ? result.host : result.name;
}

// "a、b、c、d、e，另有 45 台"
std::string NameList(const std::vector<std::string>& names) {
    const ProgramTexts& texts = Texts();
    const std::size_t shown = std::min(names.size(), ChangeNotices::kNamesShown);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            text += texts.noticeNameBreak;
        }
        text += names[i];
    }
    if (names.size() > shown) {
        text += texts.noticeRest + std::to_string(names.size() - shown) + texts.noticeRestUnit;
    }
    return text;
}

}  // namespace

void ChangeNotices::StartAfresh() {
    const std::lock_guard lock(mutex_);
    servers_.clear();
}

void ChangeNotices::PollEnded(const std::vector<ServerResult>& results, std::chrono::seconds when,
                              const std::function<bool()>& windowActive) {
    // A server listed twice is one server: it answered in this poll if any of its lines did.
    std::vector<std::pair<std::string, const ServerResult*>> servers;
    std::unordered_map<std::string, bool> answered;
    for (const ServerResult& result : results) {
        std::string key = ServerKey(result);
        const auto [seen, first] = answered.try_emplace(key, result.answered);
        if (first) {
            servers.emplace_back(std::move(key), &result);
        } else {
            seen->second = seen->second || result.answered;
        }
    }

    const ProgramTexts& texts = Texts();
    std::vector<std::string> offlineNow;
    // Only this poll's: every earlier return was either sent or seen in the active window.
    std::vector<std::string> back;
    bool news = false;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [key, result] : servers) {
            ServerState& state = servers_[key];
            if (answered[key]) {
                if (state.offline) {
                    back.push_back(ShownName(*result) + texts.noticeSilent + SilentTimeText(when - state.lastAnswer) +
                                   texts.noticeSilentEnd);
                    news = true;
                }
                state = ServerState{.answeredSinceStart = true, .offline = false, .failedPolls = 0, .lastAnswer = when};
            } else if (state.answeredSinceStart && !state.offline && ++state.failedPolls >= kFailedPollsForOffline) {
                state.offline = true;
                news = true;
            }
            if (state.offline) {
                offlineNow.push_back(ShownName(*result));
            }
        }
    }
    // Asked outside the lock: the answer may come from the GUI thread, which may be waiting for the
    // lock in StartAfresh.
    if (!news || windowActive()) {
        return;
    }

    std::string summary;
    std::string body;
    if (!offlineNow.empty()) {
        summary = std::to_string(offlineNow.size()) + texts.noticeOfflineCount;
        body = texts.noticeOffline + NameList(offlineNow);
    }
    if (!back.empty()) {
        summary += (summary.empty() ? "" : texts.noticeComma) + std::to_string(back.size()) + texts.noticeBackCount;
        body += (body.empty() ? "" : "\n") + texts.noticeBack + NameList(back);
    }
    notifier_.Show(summary, body);
}

}  // namespace quorvel
