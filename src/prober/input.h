#pragma once

// The prober's input, the program's end of a pipe or socket pair. It is watched during every wait:
// once it closes, the program is gone and the prober has nobody left to answer.

#include <chrono>

#include "prober/echo_exchange.h"
#include "prober/request.h"

namespace quorvel::prober {

using Clock = std::chrono::steady_clock;

// The prober's way of waiting in an exchange: on its input as well as the socket.
class Input final : public ReplyWait {
public:
    explicit Input(int fd) : fd_(fd) {}

    // Waits until socket (-1 for none) can be read or the deadline passes: kReadable, kTimedOut, or
    // kClosed once the input has ended. Requests that come in meanwhile are kept in Lines() for later.
    [[nodiscard]] Result Until(int socket, Clock::time_point deadline) override;

    // Reads whatever the input has, waiting for it; false once the input has ended or failed.
    [[nodiscard]] bool ReadMore();

    [[nodiscard]] LineReader& Lines() { return lines_; }

private:
    int fd_;
    LineReader lines_;
};

}  // namespace quorvel::prober
