#include "prober/protocol.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace quorvel::prober {

std::string RequestLine(std::string_view address, std::int32_t timeoutMs) {
    return std::string{address} + ' ' + std::to_string(timeoutMs) + '\n';
}

std::string AnswerLine(std::int32_t result) {
    return std::to_string(result < 0 ? -1 : result) + '\n';
}

std::optional<std::int32_t> ParseAnswer(std::string_view text) {
    if (text == "-1") {
        return -1;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int PollMilliseconds(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace quorvel::prober
