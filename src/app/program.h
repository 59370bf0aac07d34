#pragma once

namespace quorvel {

// The whole life of the process: reads the options, prepares the platform, opens the window, runs the
// event loop and ends the process with exit code 0. Never returns.
[[noreturn]] void RunProgram(int argc, char** argv);

}  // namespace quorvel
