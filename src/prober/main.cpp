// quorvel-prober: sends ICMP echo requests on behalf of Quorvel, which holds no privilege itself.
//
// Installed with cap_net_raw in its permitted set, it opens one raw socket per address family, gives
// up every capability and then serves requests on its standard input, one line each, answering each on
// its standard output (protocol.h). Once it has said it is ready, the kernel lets it make only the
// system calls serving needs. It ends when its input ends, at once, even in the middle of a wait.

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "prober/capabilities.h"
#include "prober/echo_sockets.h"
#include "prober/input.h"
#include "prober/protocol.h"
#include "prober/request.h"
#include "prober/syscall_filter.h"

namespace {

using namespace quorvel::prober;

[[nodiscard]] bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t size = ::write(fd, text.data() + written, text.size() - written);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(size);
    }
    return true;
}

[[nodiscard]] int Serve(EchoSockets& sockets) {
    Input input{STDIN_FILENO};
    for (;;) {
        while (std::optional<LineReader::Line> line = input.Lines().Next()) {
            std::int32_t result = -1;
            if (line->kind == LineReader::Kind::kLine) {
                if (const std::optional<Request> request = ParseRequest(line->text)) {
                    const std::optional<std::int32_t> probed = sockets.Probe(*request, input);
                    if (!probed) {
                        return kInputEnded;
                    }
                    result = *probed;
                }
            }
            if (!WriteAll(STDOUT_FILENO, AnswerLine(result))) {
                return kInputEnded;  // nobody reads the answers any more
            }
        }
        if (!input.ReadMore()) {
            return kInputEnded;
        }
    }
}

}  // namespace

int main() {
    // Before anything else: a prober that gained nothing at exec (its parent handed it cap_net_raw as
    // an ambient capability) would otherwise stay dumpable, and any process of the same user could
    // ptrace it or take its raw sockets with pidfd_getfd.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return kPrivilegeKept;
    }
    // A closed output must end the prober through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    (void)RaiseNetRaw();
    EchoSockets sockets;
    if (!DropEveryCapability()) {
        std::fprintf(stderr, "quorvel-prober: cannot give up its capabilities: %s\n", std::strerror(errno));
        return kPrivilegeKept;
    }
    if (!sockets.AnyOpen()) {
        std::fprintf(stderr, "quorvel-prober: cannot open a raw ICMP socket: %s\n", std::strerror(sockets.OpenError()));
        return kNoSockets;
    }
    if (!InstallServingSyscallFilter()) {
        std::fprintf(stderr, "quorvel-prober: cannot limit its system calls: %s\n", std::strerror(errno));
        return kNoSyscallFilter;
    }
    // The program waits for this before its first request; by now the prober holds no right at all
    // and can make no call beyond what serving needs.
    if (!WriteAll(STDOUT_FILENO, std::string{kReadyLine} + '\n')) {
        return kInputEnded;
    }
    return Serve(sockets);
}
