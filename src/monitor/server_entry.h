#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// One line of the server list as the poll probes it: both views into the line.
struct ServerEntry {
    std::string_view name;
    std::string_view host;
};

// The name (first field, bytes as they stand) and the host (second field, trimmed) of a line; fields
// from the third on are ignored, and a line without a host gives an empty one, so the user still sees
// the faulty line as a row. Nothing for a line that names no server: empty, or only spaces, tabs and
// ideographic spaces, which editors and Chinese input methods leave behind.
[[nodiscard]] std::optional<ServerEntry> ReadServerEntry(std::string_view line);

// The host without the spaces, tabs and ideographic spaces (GBK A1 A1) at either end, which a host
// name or address never holds and which would make a reachable server offline. Steps over two-byte
// characters whole, so the second byte of a character is never taken for half a blank.
[[nodiscard]] std::string_view TrimHost(std::string_view host);

}  // namespace quorvel
