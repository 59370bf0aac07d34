#pragma once

#include <optional>
#include <string>

namespace quorvel {

struct CommandLine {
    bool start = false;               // --start
    bool notify = false;              // --notify
    bool record = false;              // --record
    std::optional<std::string> list;  // --list FILE, as typed
};

// Reads the options. --help and --version print and end the process with 0, a usage error prints one
// line on standard error and ends it with 2: all before anything needs a display.
[[nodiscard]] CommandLine ReadCommandLine(int argc, char** argv);

}  // namespace quorvel
