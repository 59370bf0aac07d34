#pragma once

#include "platform/echo_probe.h"
#include "platform/icmp_socket.h"

namespace quorvel {

// Echo over ICMP sockets of the kind the choice gives; the program's one uses the process's choice.
class LinuxEchoService final : public EchoService {
public:
    LinuxEchoService();
    explicit LinuxEchoService(icmp::KindChoice& choice) : choice_(choice) {}

    [[nodiscard]] std::int32_t EchoProbe(const std::string& host, std::int32_t timeoutMs) override;
    [[nodiscard]] bool EchoPermitted() override;
    void AskPermissionAgain() override;

private:
    icmp::KindChoice& choice_;
};

}  // namespace quorvel
