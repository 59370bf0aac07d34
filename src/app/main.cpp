#include <unistd.h>

#include "app/program.h"
#include "prober/capabilities.h"

namespace {

// A capability on the program's file (or an ambient one from whatever started it) would stay in the
// process for the whole run, where Qt, which guards only setuid programs, loads plugins and styles a
// user may name in the environment. The program needs none: pinging goes through sockets any user may
// have or through the prober. So a process that is not root gives up every capability it holds. This
// runs from .preinit_array: before every library's constructors, before main and before any thread
// exists, as capabilities belong to each thread. The bounding set stays, and so does the right to gain
// capabilities at exec: the prober must still get its own from its file.
void GiveUpCapabilities(int, char**, char**) {
    if (::geteuid() != 0) {
        (void)quorvel::prober::ClearCapabilitySets();
    }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kGiveUpCapabilities)(int, char**,
                                                                                char**) = GiveUpCapabilities;

}  // namespace

int main(int argc, char** argv) {
    // Capabilities are already gone: see GiveUpCapabilities.
    quorvel::RunProgram(argc, argv);
}
