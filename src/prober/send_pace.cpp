#include "prober/send_pace.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quorvel::prober {

SendPace::Send SendPace::Of(const Target& target, Clock::time_point at) {
    Send send{.family = target.Family(), .at = at};
    // The host alone: the zone of a link-local address does not make another host of it here.
    if (send.family == AF_INET) {
        std::memcpy(send.address.data(), &reinterpret_cast<const sockaddr_in&>(target.address).sin_addr, 4);
    } else if (send.family == AF_INET6) {
        std::memcpy(send.address.data(), &reinterpret_cast<const sockaddr_in6&>(target.address).sin6_addr, 16);
    }
    return send;
}

SendPace::Clock::time_point SendPace::EarliestSend(const Target& target) const {
    const Send wanted = Of(target, {});
    // An empty slot has family 0, which no target has, and the time's epoch.
    Clock::time_point earliest = Oldest().family != 0 ? Oldest().at + kGapPerHost : Clock::time_point{};
    earliest = std::max(earliest, afterUnanswered_);
    for (const Send& send : sends_) {
        if (send.family == wanted.family && send.address == wanted.address) {
            earliest = std::max(earliest, send.at + kGapPerHost);
        }
    }
    return earliest;
}

void SendPace::Sent(const Target& target, Clock::time_point at) {
    sends_[next_] = Of(target, at);
    next_ = (next_ + 1) % sends_.size();
}

void SendPace::Unanswered(Clock::time_point sentAt) {
    afterUnanswered_ = std::max(afterUnanswered_, sentAt + kGapPerHost);
}

}  // namespace quorvel::prober
