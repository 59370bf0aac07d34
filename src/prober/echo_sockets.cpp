#include "prober/echo_sockets.h"

#include <unistd.h>

#include <cerrno>

#include "prober/echo_exchange.h"
#include "prober/echo_socket.h"

namespace quorvel::prober {
namespace {

[[nodiscard]] int OpenRaw(int family, std::uint16_t identifier) {
    const EchoSocketType& type = EchoSocketTypeOf(SocketKind::kRaw, family);
    const int fd = OpenEchoSocket(type);
    if (fd >= 0) {
        PrepareForEcho(fd, type, identifier);
    }
    return fd;
}

}  // namespace

EchoSockets::EchoSockets() : identifier_(RandomUint16()), sequence_(RandomUint16()) {
    v4_ = OpenRaw(AF_INET, identifier_);
    openError_ = v4_ < 0 ? errno : 0;
    v6_ = OpenRaw(AF_INET6, identifier_);
}

EchoSockets::~EchoSockets() {
    for (const int fd : {v4_, v6_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::optional<std::int32_t> EchoSockets::Probe(const Request& request, Input& input) {
    const Target& target = request.target;
    const int fd = target.Family() == AF_INET ? v4_ : v6_;
    if (fd < 0) {
        return -1;
    }
    if (input.Until(-1, pace_.EarliestSend(target)) == ReplyWait::Result::kClosed) {
        return std::nullopt;
    }
    // Replies to earlier requests that came after their wait had ended are no answer to this one. The
    // prober cannot open another socket, so one in doubt is still used.
    (void)DrainQueue(fd);

    const Exchanged exchanged = ExchangeEcho(fd, EchoSocketTypeOf(SocketKind::kRaw, target.Family()), target.address,
                                             target.size, {identifier_, sequence_++}, request.timeoutMs, input);
    pace_.Sent(target, exchanged.sent);
    if (exchanged.end == Exchanged::End::kReply) {
        return exchanged.ms;
    }
    if (exchanged.end == Exchanged::End::kClosed) {
        return std::nullopt;
    }
    // No reply, a refused send, a socket in doubt: all bound nothing.
    pace_.Unanswered(exchanged.sent);
    return -1;
}

}  // namespace quorvel::prober
