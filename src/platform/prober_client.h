#pragma once

// The program's side of quorvel-prober, the small helper that holds raw ICMP sockets for us when the
// system lets an unprivileged process have no ICMP socket of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

// Echo requests sent through a helper process rather than a socket of ours; tests use a fake.
class EchoRelay {
public:
    virtual ~EchoRelay() = default;

    // One echo request to address (numeric IPv4 or IPv6 text): the round trip in whole milliseconds,
    // or -1 when no reply came within timeoutMs or the relay failed.
    [[nodiscard]] virtual std::int32_t Probe(const std::string& address, std::int32_t timeoutMs) = 0;

    // True when the relay runs or could be started now; false while it lacks the right to send.
    [[nodiscard]] virtual bool Available() = 0;

    // Forgets that the relay lacked the right to send: the user may have granted it meanwhile.
    virtual void AskAgain() = 0;
};

// The real relay: quorvel-prober, started on first use as a child of this process. Calls from several
// threads take turns. It never starts anything when this process runs as root: the prober is for
// users without the right to raw sockets, and root has its own.
class ProberClient final : public EchoRelay {
public:
    // path: the prober's executable.
    explicit ProberClient(std::string path) : path_(std::move(path)) {}
    ~ProberClient() override;
    ProberClient(const ProberClient&) = delete;
    ProberClient& operator=(const ProberClient&) = delete;

    // A prober that died or misbehaved (no answer, a malformed one, or a round trip longer than
    // timeoutMs) costs this call -1 and is replaced at the next.
    [[nodiscard]] std::int32_t Probe(const std::string& address, std::int32_t timeoutMs) override;
    [[nodiscard]] bool Available() override;
    void AskAgain() override;

private:
    [[nodiscard]] bool StartLocked();
    void StopLocked();
    [[nodiscard]] std::optional<std::string> ReadLineLocked(std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] std::int32_t ExchangeLocked(const std::string& request, std::int32_t timeoutMs);

    std::mutex mutex_;
    const std::string path_;
    pid_t pid_ = -1;
    int socket_ = -1;  // our end of the socket pair that is the prober's input and output
    std::string received_;
    // The last start failed for good: no prober there, or it could open no raw socket. Kept until
    // AskAgain, so that a missing capability does not cost a process start for every probe.
    bool refused_ = false;
};

// quorvel-prober beside the program's own executable.
[[nodiscard]] std::string ProberPath();

// The relay of this process: the prober beside the program.
[[nodiscard]] EchoRelay& ProcessEchoRelay();

}  // namespace quorvel
