/*
 * Formats answer lines, any negative as -1, and turns a wait's remaining time into poll()'s
 * timeout.
 */
#include "prober/protocol.h"

#include <algorithm>
#include <climits>

namespace quorvel::prober {

std::string AnswerLine(std::int32_t result) {
    return std::to_string(result < 0 ? -1 : result) + '\n';
}

int PollMilliseconds(std::chrono::steady_clock::duration left) {
    // Rounding up means 1.2 ms left waits 2 ms; a negative span clamps to 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace quorvel::prober
