// The program's end of the protocol, in a file of its own so that the prober, linking the packet core
// statically, takes in nothing it never calls.

#include <charconv>

#include "prober/protocol.h"

namespace quorvel::prober {

std::string RequestLine(std::string_view address, std::int32_t timeoutMs) {
    return std::string{address} + ' ' + std::to_string(timeoutMs) + '\n';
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

}  // namespace quorvel::prober
