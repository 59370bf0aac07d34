#pragma once

// How quorvel-prober reads what it accepts on its input (protocol.h has the lines themselves). Kept
// free of sockets so that tests can check every refusal without sending anything.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::prober {

// A request line is "<address> <timeout ms>"; anything longer than this, newline included, is refused
// whole. The longest valid line (a full IPv6 address, an interface name and INT32_MIN) is well below.
inline constexpr std::size_t kMaxLineSize = 128;

// One host that may be sent an echo request: a unicast IPv4 or IPv6 address.
struct Target {
    sockaddr_storage address{};
    socklen_t size = 0;

    [[nodiscard]] int Family() const { return address.ss_family; }
};

struct Request {
    Target target;
    std::int32_t timeoutMs = 0;
};

// The address as a target, or nothing when it is not a numeric address that names one unicast host.
// IPv4 takes only the dotted-quad form; IPv6 may carry a zone, "%<interface index or name>".
[[nodiscard]] std::optional<Target> ParseTarget(std::string_view text);

// One request line without its newline; nothing for anything else.
[[nodiscard]] std::optional<Request> ParseRequest(std::string_view line);

// Cuts the prober's input into lines. A line that outgrows kMaxLineSize is dropped as it comes in, so
// a sender that never ends a line cannot make the prober hold more than that.
class LineReader {
public:
    enum class Kind { kLine, kOversize };
    struct Line {
        Kind kind = Kind::kLine;
        std::string text;  // without the newline; empty for kOversize
    };

    // Takes bytes as they were read.
    void Feed(std::string_view bytes);

    // The next complete line, in order; nothing until one has ended.
    [[nodiscard]] std::optional<Line> Next();

    // Bytes held for lines not yet taken; the prober stops reading while this is large.
    [[nodiscard]] std::size_t Held() const { return completeBytes_ + current_.size(); }

private:
    std::deque<Line> complete_;
    std::size_t completeBytes_ = 0;
    std::string current_;
    bool discarding_ = false;  // the unfinished line is already too long
};

}  // namespace quorvel::prober
