#pragma once

// What quorvel-prober and the program say to each other, for both ends: the prober answers with it,
// the program's client (platform/prober_client) asks and reads with it, so neither can drift.
//
//     <numeric IPv4 or IPv6 address[%zone]> <timeout ms>\n   ->   <round trip ms>\n  or  -1\n
//
// Before the first request the prober says "ready\n". It ends when its input ends.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::prober {

// The line, without its newline, the prober writes once its sockets are open, its capabilities are
// gone and its system calls are limited; the program sends nothing before it.
inline constexpr std::string_view kReadyLine = "ready";

// The prober's exit codes, which the program tells apart from a crash. No sockets and no system call
// filter both last: a new start would end the same way.
enum ExitCode : int {
    kInputEnded = 0,
    kNoSockets = 2,
    kPrivilegeKept = 3,
    kNoSyscallFilter = 4,
};

// One request line, newline included.
[[nodiscard]] std::string RequestLine(std::string_view address, std::int32_t timeoutMs);

// The answer line for a round trip in milliseconds, or for -1.
[[nodiscard]] std::string AnswerLine(std::int32_t result);

// An answer line without its newline: "-1" or a round trip; nothing for anything else, which is a
// prober gone wrong.
[[nodiscard]] std::optional<std::int32_t> ParseAnswer(std::string_view text);

// Whole milliseconds for poll(), rounded up so that a wait never ends before its deadline.
[[nodiscard]] int PollMilliseconds(std::chrono::steady_clock::duration left);

}  // namespace quorvel::prober
