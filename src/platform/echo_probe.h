#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// One ICMP echo round trip. The poll cycle only sees this interface; tests use a fake.
class EchoService {
public:
    virtual ~EchoService() = default;

    // Round-trip time of one echo reply in whole milliseconds (rounded down), or -1 when the host
    // cannot be resolved, no reply arrives within timeoutMs, or no echo can be sent.
    [[nodiscard]] virtual std::int32_t EchoProbe(const std::string& host, std::int32_t timeoutMs) = 0;

    // False when the system refuses this process every kind of ICMP socket for want of permission and
    // the prober cannot help either. A passing shortage (descriptors, buffers) or a kernel without
    // ICMP sockets is no such refusal.
    [[nodiscard]] virtual bool EchoPermitted() = 0;

    // A Start click: permission refused earlier is asked for again at the next probe, since the user
    // may have granted it in the meantime.
    virtual void AskPermissionAgain() {}
};

// The real thing: an unprivileged ICMP datagram socket where the system allows it, else a raw socket
// when the program runs as root, else quorvel-prober beside the program.
[[nodiscard]] EchoService& SystemEchoService();

}  // namespace quorvel
