#include "record/return_line.h"

#include "common/program_texts.h"
#include "monitor/date_time_text.h"
#include "monitor/silent_time.h"

namespace quorvel {
std::string ReturnLogLine(const LocalDateTime& when, const std::string& name, std::chrono::seconds silent) {
    return DateTimeText(when) + " " + name + Texts().returnLogWord + SilentTimeText(silent) + "\r\n";
}

void ReturnLines::StartAfresh() {
    const std::lock_guard lock(mutex_);
    servers_.clear();
}

std::vector<std::string> ReturnLines::PollEnded(const std::vector<ServerResult>& results, std::chrono::seconds when,
                                                const LocalDateTime& stamp) {
    const std::lock_guard lock(mutex_);
    ++polls_;
    // First what each server did in this poll, whichever of its lines answered; then one verdict each.
    std::vector<std::pair<const ServerResult*, Server*>> seen;
    for (const ServerResult& result : results) {
        Server& server = servers_[result.name + '\0' + result.host];
        if (server.poll != polls_) {
            server.poll = polls_;
            server.answered = false;
            seen.emplace_back(&result, &server);
        }
        server.answered = server.answered || result.answered;
    }
    std::vector<std::string> lines;
    for (const auto& [result, server] : seen) {
        if (server->answered) {
            if (server->failing) {
                lines.push_back(ReturnLogLine(stamp, result->name, when - server->silentSince));
            }
            server->failing = false;
            server->heard = true;
            server->silentSince = when;
        } else if (!server->failing) {
            server->failing = true;
            // A server never heard from since 开始 is silent from its first failed poll on.
            if (!server->heard) {
                server->silentSince = when;
            }
        }
    }
    return lines;
}

}  // namespace quorvel
