#include "platform/echo_probe_linux.h"

#include "platform/host_address.h"

namespace quorvel {

LinuxEchoService::LinuxEchoService() : LinuxEchoService(icmp::ProcessKindChoice(), ProcessEchoRelay()) {}

std::int32_t LinuxEchoService::EchoProbe(const std::string& host, std::int32_t timeoutMs) {
    try {
        // The lookup comes first and is not part of the timeout; a host that cannot be found is
        // offline without anything going out.
        const std::optional<HostAddress> address = ResolveHost(host);
        if (!address) {
            return -1;
        }
        if (const std::optional<icmp::SocketKind> kind = choice_.Kind()) {
            return icmp::ProbeAddress(*kind, *address, timeoutMs);
        }
        // No ICMP socket of our own: the prober's, if it is installed with its capability.
        const std::string text = NumericText(*address);
        return text.empty() ? -1 : relay_.Probe(text, timeoutMs);
    } catch (...) {
        // Out of memory in the resolver or a failed lock: the host is simply offline this time.
        return -1;
    }
}

bool LinuxEchoService::EchoPermitted() {
    try {
        // Only asks the relay (and so starts the prober) when our own sockets are refused.
        return !choice_.PermissionRefused() || relay_.Available();
    } catch (...) {
        return true;  // a failed lock says nothing about permission
    }
}

void LinuxEchoService::AskPermissionAgain() {
    try {
        choice_.AskAgain();
        relay_.AskAgain();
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
