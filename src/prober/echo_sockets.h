#pragma once

// The prober's two raw ICMP sockets and the one thing it does with them: an echo request to one
// host and the wait for its reply.

#include <cstdint>
#include <optional>

#include "prober/input.h"
#include "prober/request.h"
#include "prober/send_pace.h"

namespace quorvel::prober {

class EchoSockets {
public:
    // Opens a raw socket for each family; either may fail (a kernel without IPv6, or no right to raw
    // sockets), and requests to that family then get -1. Call with CAP_NET_RAW effective.
    EchoSockets();
    ~EchoSockets();
    EchoSockets(const EchoSockets&) = delete;
    EchoSockets& operator=(const EchoSockets&) = delete;

    [[nodiscard]] bool AnyOpen() const { return v4_ >= 0 || v6_ >= 0; }
    // The errno of the IPv4 socket's refusal, for the message when neither opened.
    [[nodiscard]] int OpenError() const { return openError_; }

    // Sends one echo request to the request's target and waits up to its timeout for the reply (a
    // timeout of 0 or less only looks for one already there, taken in within the first millisecond):
    // the round trip in whole milliseconds, or -1 when the kernel took no reply in within the timeout.
    // Nothing when the input closed during the wait.
    [[nodiscard]] std::optional<std::int32_t> Probe(const Request& request, Input& input);

private:
    int v4_ = -1;
    int v6_ = -1;
    int openError_ = 0;
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
    SendPace pace_;
};

}  // namespace quorvel::prober
