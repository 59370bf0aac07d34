#pragma once

// Where the prober tests run it: a network namespace of their own, with loopback up and a link into
// the void, and, for the tests of its capability, a private tmpfs to hold a copy of it. Nothing here
// reaches the machine's own network or leaves a mount behind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prober/protocol.h"

namespace quorvel::test {

// The uid and gid the unprivileged runs take (nobody on Debian).
inline constexpr uid_t kNobody = 65534;

// An address in the namespace that is routed but never answers: its neighbour is never found.
inline constexpr const char* kSilentV4 = "192.0.2.7";
inline constexpr const char* kSilentV6 = "2001:db8::7";

// Why a test that needs root cannot run, or empty when it can.
[[nodiscard]] std::string RootMissing();

struct SandboxOptions {
    // A private mount namespace as well, for PrivateCopy.
    bool privateMounts = false;
    // ping_group_range open to every group, so that anyone may have ICMP datagram sockets.
    bool pingSockets = false;
};

// Runs body on a thread of its own inside a new network namespace (and mount namespace, if asked):
// lo up; a veth link with 192.0.2.1/24 and 2001:db8::1/64 and default routes through it for both
// families, so that any address but loopback leaves through it and is lost; ping_group_range "1 0", so
// that unprivileged ICMP sockets are off, unless pingSockets. Processes started from body live there too. Returns what
// went wrong while setting up, or empty.
[[nodiscard]] std::string RunInSandbox(const SandboxOptions& options, const std::function<void()>& body);

// The namespace's count of echo requests sent, IPv4 and IPv6 (Icmp OutEchos, Icmp6OutEchos). Call from
// within body.
struct EchoCounters {
    std::int64_t v4 = -1;
    std::int64_t v6 = -1;
    friend bool operator==(const EchoCounters&, const EchoCounters&) = default;
};
[[nodiscard]] EchoCounters ReadEchoCounters();

// Waits (generously) until the namespace has sent more echo requests than before.
[[nodiscard]] bool WaitForEchoBeyond(const EchoCounters& before);

// A copy of an executable (the prober, or the program) under its own name in a fresh tmpfs over /tmp
// (without nosuid, so file capabilities hold), optionally with cap_net_raw in its permitted set as the
// package gives the prober; empty when that failed. Call from within body with privateMounts; the
// tmpfs goes with the mount namespace.
[[nodiscard]] std::string PrivateCopy(const std::string& executable, bool withCapability);

// A script with that text, executable by anyone, in a fresh tmpfs like PrivateCopy's; empty when that
// failed.
[[nodiscard]] std::string PrivateScript(const std::string& name, const std::string& text);

// Puts a hosts file with these lines over /etc/hosts, for names only the test knows, and sends every
// other name to a name server on loopback that is not there. Call from within body with privateMounts:
// the files are seen only there and go with the mount namespace. False when that failed.
[[nodiscard]] bool PrivateHosts(const std::string& lines);

// One prober run as a child with its input and output on pipes.
class ProberProcess {
public:
    // Starts path, as nobody when asked; pid() is -1 when that failed.
    ProberProcess(const std::string& path, bool asNobody);
    ~ProberProcess();
    ProberProcess(const ProberProcess&) = delete;
    ProberProcess& operator=(const ProberProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // True once it has said that it is ready for requests.
    [[nodiscard]] bool Ready() { return Answer() == prober::kReadyLine; }
    [[nodiscard]] bool Send(const std::string& text);
    // The next answer line without its newline, or nothing when none came within the bound.
    [[nodiscard]] std::optional<std::string> Answer(std::chrono::milliseconds bound = std::chrono::seconds{20});
    void CloseInput();
    // The exit status once it has ended within the bound, else nothing.
    [[nodiscard]] std::optional<int> WaitForExit(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string received_;
};

// What a nobody of AsNobody keeps of root's rights.
enum class NetRaw {
    kNone,
    // CAP_NET_RAW permitted and effective, as a program given that capability would hold it.
    kHeld,
    // CAP_NET_RAW in every set, ambient too, so that whatever it starts holds it as well: setpriv
    // --inh-caps=+net_raw --ambient-caps=+net_raw, or a unit with AmbientCapabilities=CAP_NET_RAW.
    kAmbient,
};

// Runs body in a child process that has become nobody, keeping netRaw, and returns what body returned.
[[nodiscard]] std::string AsNobody(const std::function<std::string()>& body, NetRaw netRaw = NetRaw::kNone);

// The lines of /proc/<pid>/status that start with field, e.g. "CapEff", as "CapEff:\t0000000000000000".
[[nodiscard]] std::string StatusLine(pid_t pid, const std::string& field);

// The child processes of this process, from every thread: which prober a client runs now.
[[nodiscard]] std::vector<pid_t> Children();

}  // namespace quorvel::test
