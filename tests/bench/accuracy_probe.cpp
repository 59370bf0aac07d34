// Probes one host many times through the program's own echo service, one probe after the other, and
// prints how the readings fall, for the accuracy benchmark in scripts/bench. Not a test.
//
//   accuracy_probe <host> <probes> <expected ms> <timeout ms>
// prints "kind=<own socket or prober> probes=<n> exact=<share expected or expected+1> below=<share
// below expected> missed=<share -1> worst=<largest reading>"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/echo_probe.h"
#include "platform/icmp_socket.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: accuracy_probe <host> <probes> <expected ms> <timeout ms>\n");
        return 2;
    }
    const std::string host = argv[1];
    const int probes = std::atoi(argv[2]);
    const std::int32_t expected = std::atoi(argv[3]);
    const std::int32_t timeout = std::atoi(argv[4]);
    const std::optional<quorvel::icmp::SocketKind> kind = quorvel::icmp::ProcessKindChoice().Kind();
    quorvel::EchoService& echo = quorvel::SystemEchoService();
    if (!echo.EchoPermitted()) {
        std::fprintf(stderr, "accuracy_probe: no right to send pings\n");
        return 1;
    }
    int exact = 0;
    int below = 0;
    int missed = 0;
    std::int32_t worst = -1;
    for (int i = 0; i < probes; ++i) {
        const std::int32_t ms = echo.EchoProbe(host, timeout);
        if (ms < 0) {
            ++missed;
            continue;
        }
        exact += ms == expected || ms == expected + 1 ? 1 : 0;
        below += ms < expected ? 1 : 0;
        worst = std::max(worst, ms);
    }
    const char* path = !kind ? "prober" : *kind == quorvel::icmp::SocketKind::kRaw ? "raw" : "datagram";
    std::printf("kind=%s probes=%d exact=%.1f%% below=%.1f%% missed=%.1f%% worst=%d\n", path, probes,
                100.0 * exact / probes, 100.0 * below / probes, 100.0 * missed / probes, worst);
    return 0;
}
