#include "platform/echo_probe_linux.h"

#include "platform/ipv4_address.h"

namespace quorvel {

LinuxEchoService::LinuxEchoService() : LinuxEchoService(icmp::ProcessKindChoice()) {}

std::int32_t LinuxEchoService::EchoProbe(const std::string& host, std::int32_t timeoutMs) {
    try {
        // The lookup comes first and is not part of the timeout; a host that cannot be found is
        // offline without anything going out.
        const std::optional<std::uint32_t> address = ResolveIpv4(host);
        if (!address) {
            return -1;
        }
        const std::optional<icmp::SocketKind> kind = choice_.Kind();
        if (!kind) {
            return -1;
        }
        return icmp::ProbeAddress(*kind, *address, timeoutMs);
    } catch (...) {
        // Out of memory in the resolver or a failed lock: the host is simply offline this time.
        return -1;
    }
}

bool LinuxEchoService::EchoPermitted() {
    try {
        return !choice_.PermissionRefused();
    } catch (...) {
        return true;  // a failed lock says nothing about permission
    }
}

void LinuxEchoService::AskPermissionAgain() {
    try {
        choice_.AskAgain();
    } catch (...) {
        // A failed lock: the next Start click asks again.
    }
}

EchoService& SystemEchoService() {
    // Never destroyed: a poll worker may be probing while the process ends.
    static auto* service = new LinuxEchoService;
    return *service;
}

}  // namespace quorvel
