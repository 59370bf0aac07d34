#pragma once

#include "platform/echo_probe.h"
#include "platform/icmp_socket.h"
#include "platform/prober_client.h"

namespace quorvel {

// Echo over ICMP sockets of the kind the choice gives, and through the relay (quorvel-prober) when
// this process may have no ICMP socket of its own. The program's one uses the process's choice and
// the prober beside the program.
class LinuxEchoService final : public EchoService {
public:
    LinuxEchoService();
    LinuxEchoService(icmp::KindChoice& choice, EchoRelay& relay) : choice_(choice), relay_(relay) {}

    [[nodiscard]] std::int32_t EchoProbe(const std::string& host, std::int32_t timeoutMs) override;
    [[nodiscard]] bool EchoPermitted() override;
    void AskPermissionAgain() override;

private:
    icmp::KindChoice& choice_;
    EchoRelay& relay_;
};

}  // namespace quorvel
