#include "prober/input.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "prober/protocol.h"

namespace quorvel::prober {
namespace {

// Requests are answered one at a time; the program sends the next only after the answer, so this
// much unread input means a sender that does not wait. Reading stops there (the end of input is
// still seen), which bounds what a flood can make the prober hold.
constexpr std::size_t kMaxHeld = 64 * 1024;

}  // namespace

ReplyWait::Result Input::Until(int socket, Clock::time_point deadline) {
    for (;;) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return Result::kTimedOut;
        }
        // POLLRDHUP reports a closed socket pair even while reading is paused; a pipe reports POLLHUP
        // whatever we ask for.
        const short wanted = lines_.Held() < kMaxHeld ? POLLIN | POLLRDHUP : POLLRDHUP;
        std::array<pollfd, 2> watched{{{fd_, wanted, 0}, {socket, POLLIN, 0}}};
        const nfds_t count = socket >= 0 ? 2 : 1;
        const int ready = ::poll(watched.data(), count, PollMilliseconds(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Result::kClosed;  // nothing a valid pair of descriptors could cause
        }
        const short inputEvents = watched[0].revents;
        if ((inputEvents & POLLIN) != 0) {
            if (!ReadMore()) {
                return Result::kClosed;
            }
        } else if ((inputEvents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
            return Result::kClosed;
        }
        if (count == 2 && watched[1].revents != 0) {
            return Result::kReadable;
        }
    }
}

bool Input::ReadMore() {
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t size = ::read(fd_, buffer.data(), buffer.size());
        if (size > 0) {
            lines_.Feed({buffer.data(), static_cast<std::size_t>(size)});
            return true;
        }
        if (size < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace quorvel::prober
