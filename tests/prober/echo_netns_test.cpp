// Echo probes inside network namespaces that each test makes for itself: a host that stays silent,
// a loopback that is down, a host that answers with everything but our reply and one that answers
// too late. The hostile hosts meet both paths a probe can take: the program's own socket of either
// kind, and the prober, run as nobody through the program's client as on a system without ICMP
// datagram sockets. Nothing here reaches the machine's own network.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <linux/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_address.h"
#include "platform/icmp_packets.h"
#include "platform/icmp_socket.h"
#include "platform/prober_client.h"
#include "sandbox.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using icmp::SocketKind;

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

bool WriteSysctl(const char* path, const std::string& value) {
    const Descriptor file{::open(path, O_WRONLY | O_CLOEXEC)};
    return file.get() >= 0 && ::write(file.get(), value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

bool BringLoopbackUp() {
    const Descriptor control{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (control.get() < 0 || ::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
        return false;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

struct NetworkSetup {
    bool loopbackUp = true;
    bool ignoreEchoRequests = false;
};

struct SetupOutcome {
    std::string skipReason;
    std::string failure;
};

// The ways a probe goes out: the program's own socket of either kind, or the prober.
enum class Path { kOwnDatagram, kOwnRaw, kProber };

const char* PathName(Path path) {
    switch (path) {
        case Path::kOwnDatagram:
            return "OwnDatagram";
        case Path::kOwnRaw:
            return "OwnRaw";
        case Path::kProber:
            break;
    }
    return "Prober";
}

// Runs body on a thread of its own that has moved into a new, empty network namespace (the network
// namespace belongs to the thread, and threads it starts inherit it). The namespace's settings allow
// ICMP sockets of the given kind: datagram sockets through net.ipv4.ping_group_range, raw sockets by
// root's CAP_NET_RAW; leaving ping_group_range at "1 0" keeps the datagram kind out of reach, as it
// is where the prober serves. The prober's path gets a mount namespace as well, for its copy.
SetupOutcome RunInFreshNetwork(Path path, const NetworkSetup& setup, const std::function<void()>& body) {
    SetupOutcome outcome;
    std::thread worker([&] {
        const int flags = CLONE_NEWNET | (path == Path::kProber ? CLONE_NEWNS : 0);
        if (::unshare(flags) != 0) {
            outcome.skipReason = ErrnoText("cannot create a network namespace (needs root)");
            return;
        }
        if (path == Path::kProber && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            outcome.failure = ErrnoText("cannot make the test's mounts private");
            return;
        }
        if (setup.loopbackUp && !BringLoopbackUp()) {
            outcome.failure = ErrnoText("cannot bring lo up");
            return;
        }
        const char* pingGroups = path == Path::kOwnDatagram ? "0 2147483647" : "1 0";
        const char* ignore = setup.ignoreEchoRequests ? "1" : "0";
        if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", pingGroups) ||
            !WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignore) ||
            !WriteSysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", ignore)) {
            outcome.failure = ErrnoText("cannot change the namespace's ICMP settings");
            return;
        }
        const SocketKind kind = path == Path::kOwnDatagram ? SocketKind::kDatagram : SocketKind::kRaw;
        if (const Descriptor probe{icmp::OpenIcmpSocket(kind)}; probe.get() < 0) {
            outcome.skipReason = ErrnoText("cannot open an ICMP socket of this kind");
            return;
        }
        body();
    });
    worker.join();
    return outcome;
}

SetupOutcome RunInFreshNetwork(SocketKind kind, const NetworkSetup& setup, const std::function<void()>& body) {
    return RunInFreshNetwork(kind == SocketKind::kDatagram ? Path::kOwnDatagram : Path::kOwnRaw, setup, body);
}

struct Timed {
    std::int32_t result = -2;
    double elapsedMs = -1;
};

Timed TimedProbe(SocketKind kind, const HostAddress& address, std::int32_t timeoutMs) {
    const Clock::time_point start = Clock::now();
    Timed timed;
    timed.result = icmp::ProbeAddress(kind, address, timeoutMs);
    timed.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return timed;
}

// One probe after another through one path, as a poll of the program makes them. Call from within
// RunInFreshNetwork's body.
class ProbePath {
public:
    virtual ~ProbePath() = default;
    // Why the path cannot be had here, or empty.
    [[nodiscard]] virtual std::string Missing() const { return {}; }
    [[nodiscard]] virtual Timed Probe(const HostAddress& address, std::int32_t timeoutMs) = 0;
    [[nodiscard]] Timed Probe(std::uint32_t address, std::int32_t timeoutMs) {
        return Probe(HostAddress::Ipv4(address), timeoutMs);
    }
};

class OwnSocketPath final : public ProbePath {
public:
    explicit OwnSocketPath(SocketKind kind) : kind_(kind) {}
    [[nodiscard]] Timed Probe(const HostAddress& address, std::int32_t timeoutMs) override {
        return TimedProbe(kind_, address, timeoutMs);
    }

private:
    SocketKind kind_;
};

// A copy of the prober with its capability, and one ProberClient for all probes, held by a child of
// the test that has become nobody: ProberClient never starts the prober for root. The child takes
// "<address> <timeout>" lines from the test and answers each with the result and the time
// ProberClient::Probe took, in microseconds, so that the prober's start is not counted.
class ProberPath final : public ProbePath {
public:
    ProberPath() {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, true);
        std::array<int, 2> pair{-1, -1};
        if (copy.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
            missing_ = "cannot copy the prober to a tmpfs";
            return;
        }
        ours_ = pair[0];
        server_ = std::thread([this, copy, theirs = pair[1]] {
            (void)AsNobody([&] {
                ::close(ours_);
                Serve(copy, theirs);
                return std::string{};
            });
            ::close(theirs);
        });
        if (ReadLine() != "serving") {
            missing_ = "the prober would not start for nobody";
        }
    }
    ~ProberPath() override {
        if (ours_ >= 0) {
            ::close(ours_);
        }
        if (server_.joinable()) {
            server_.join();
        }
    }
    ProberPath(const ProberPath&) = delete;
    ProberPath& operator=(const ProberPath&) = delete;

    [[nodiscard]] std::string Missing() const override { return missing_; }

    [[nodiscard]] Timed Probe(const HostAddress& address, std::int32_t timeoutMs) override {
        const std::string line = NumericText(address) + ' ' + std::to_string(timeoutMs) + '\n';
        Timed timed;
        if (::send(ours_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return timed;
        }
        std::istringstream answer{ReadLine()};
        double elapsedUs = -1;
        if (answer >> timed.result >> elapsedUs) {
            timed.elapsedMs = elapsedUs / 1000.0;
        }
        return timed;
    }

private:
    static void Serve(const std::string& copy, int fd) {
        ProberClient client{copy};
        const std::string ready = client.Available() ? "serving\n" : "no prober\n";
        (void)!::write(fd, ready.data(), ready.size());
        std::string pending;
        std::array<char, 256> buffer;
        for (;;) {
            const ssize_t size = ::read(fd, buffer.data(), buffer.size());
            if (size <= 0) {
                return;
            }
            pending.append(buffer.data(), static_cast<std::size_t>(size));
            for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                std::istringstream request{pending.substr(0, newline)};
                pending.erase(0, newline + 1);
                std::string address;
                std::int32_t timeoutMs = 0;
                request >> address >> timeoutMs;
                const Clock::time_point start = Clock::now();
                const std::int32_t result = client.Probe(address, timeoutMs);
                const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                const std::string answer = std::to_string(result) + ' ' + std::to_string(elapsed.count()) + '\n';
                (void)!::write(fd, answer.data(), answer.size());
            }
        }
    }

    // One line from the child, without its newline; empty when none came within a bound far beyond any
    // probe's.
    [[nodiscard]] std::string ReadLine() {
        for (;;) {
            if (const std::size_t newline = received_.find('\n'); newline != std::string::npos) {
                std::string line = received_.substr(0, newline);
                received_.erase(0, newline + 1);
                return line;
            }
            pollfd readable{ours_, POLLIN, 0};
            std::array<char, 256> buffer;
            if (::poll(&readable, 1, 30'000) <= 0) {
                return {};
            }
            const ssize_t size = ::read(ours_, buffer.data(), buffer.size());
            if (size <= 0) {
                return {};
            }
            received_.append(buffer.data(), static_cast<std::size_t>(size));
        }
    }

    std::string missing_;
    int ours_ = -1;
    std::string received_;
    std::thread server_;
};

std::unique_ptr<ProbePath> PathFor(Path path) {
    switch (path) {
        case Path::kOwnDatagram:
            return std::make_unique<OwnSocketPath>(SocketKind::kDatagram);
        case Path::kOwnRaw:
            return std::make_unique<OwnSocketPath>(SocketKind::kRaw);
        case Path::kProber:
            break;
    }
    return std::make_unique<ProberPath>();
}

// IPv4 and IPv6 loopback, each probed the same way.
std::vector<HostAddress> Loopbacks() {
    return {HostAddress::Ipv4(Loopback(1)), *ParseNumericIpv6("::1")};
}

const char* KindName(SocketKind kind) {
    return kind == SocketKind::kDatagram ? "datagram" : "raw";
}

// Waits for one echo request to 127.0.0.2 and answers it with a burst of everything a careless probe
// might take for its reply: error reports quoting the request, replies with the wrong sequence,
// identifier or code, a reply from another address, an echo request. Then, if asked to, the real reply
// follows after a pause. Run it with the kernel's own echo replies switched off.
class NoisyHost {
public:
    explicit NoisyHost(std::optional<std::chrono::milliseconds> replyAfter)
        : replyAfter_(replyAfter),
          listener_(RawSocket()),
          asTarget_(RawSocketBoundTo(Loopback(2))),
          asStranger_(RawSocketBoundTo(Loopback(3))) {
        if (listener_.get() >= 0) {
            icmp_filter onlyRequests{~(1U << ICMP_ECHO)};
            (void)::setsockopt(listener_.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~NoisyHost() { thread_.join(); }
    NoisyHost(const NoisyHost&) = delete;
    NoisyHost& operator=(const NoisyHost&) = delete;

    [[nodiscard]] bool Ready() const { return listener_.get() >= 0 && asTarget_.get() >= 0 && asStranger_.get() >= 0; }
    [[nodiscard]] bool SawRequest() const { return sawRequest_.load(); }

private:
    static int RawSocket() { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

    static int RawSocketBoundTo(std::uint32_t address) {
        const int fd = RawSocket();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void Send(const Descriptor& from, std::uint32_t to, const std::vector<std::byte>& message) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = to;
        (void)::sendto(from.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                       sizeof destination);
    }

    void Serve() {
        if (!Ready()) {
            return;
        }
        std::vector<std::byte> request(128);
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds{3};
        for (;;) {
            pollfd readable{listener_.get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            const ssize_t size = ::recv(listener_.get(), request.data(), request.size(), 0);
            if (size < 28) {
                continue;
            }
            std::uint32_t destination = 0;
            std::memcpy(&destination, &request[16], 4);
            const std::size_t headerSize = (std::to_integer<std::size_t>(request[0]) & 0x0F) * 4;
            if (destination == Loopback(2) && std::to_integer<std::uint8_t>(request[headerSize]) == kEchoRequest &&
                static_cast<std::size_t>(size) >= headerSize + 8) {
                request.resize(static_cast<std::size_t>(size));
                break;
            }
        }
        sawRequest_ = true;
        std::uint32_t prober = 0;
        std::memcpy(&prober, &request[12], 4);
        const std::size_t headerSize = (std::to_integer<std::size_t>(request[0]) & 0x0F) * 4;
        const std::uint16_t identifier = BigEndian16At(request, headerSize + 4);
        const std::uint16_t sequence = BigEndian16At(request, headerSize + 6);

        Send(asTarget_, prober, ErrorReport(kDestinationUnreachable, 1, request));
        Send(asTarget_, prober, ErrorReport(kTimeExceeded, 0, request));
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 0, identifier, static_cast<std::uint16_t>(sequence + 1)));
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 0, identifier ^ 0x5555, sequence));
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 1, identifier, sequence));
        Send(asTarget_, prober, IcmpMessage(kEchoRequest, 0, identifier, sequence));
        Send(asStranger_, prober, IcmpMessage(kEchoReply, 0, identifier, sequence));
        if (replyAfter_) {
            std::this_thread::sleep_for(*replyAfter_);
            Send(asTarget_, prober, IcmpMessage(kEchoReply, 0, identifier, sequence));
        }
    }

    std::optional<std::chrono::milliseconds> replyAfter_;
    Descriptor listener_;
    Descriptor asTarget_;
    Descriptor asStranger_;
    std::atomic<bool> sawRequest_{false};
    std::thread thread_;
};

// Answers the first echo request to target late, and the next one after a pause or never: the late
// reply is one a probe kept socket may still get while it serves the next probe. Run it with the
// kernel's own echo replies switched off. Only 127.0.0.2 and ::1 are served.
class LateHost {
public:
    struct Script {
        // When the reply to the first request goes out: as soon as the next request arrives, else
        // kLateBy after the first one, while the probe socket waits in between.
        bool lateReplyWithTheNextRequest = false;
        // The reply to the next request, this long after it, or none.
        std::optional<std::chrono::milliseconds> answerNextAfter;
    };
    static constexpr std::chrono::milliseconds kLateBy{150};

    LateHost(const HostAddress& target, const Script& script)
        : ipv6_(target.family == HostAddress::Family::kIpv6), script_(script) {
        if (ipv6_) {
            listener_ = std::make_unique<Descriptor>(::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
            icmp6_filter onlyRequests{};
            ICMP6_FILTER_SETBLOCKALL(&onlyRequests);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &onlyRequests);
            (void)::setsockopt(listener_->get(), IPPROTO_ICMPV6, ICMP6_FILTER, &onlyRequests, sizeof onlyRequests);
            // On loopback the request's sender is the target itself, so the listener may answer.
            answerer_ = listener_->get();
        } else {
            listener_ = std::make_unique<Descriptor>(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            icmp_filter onlyRequests{~(1U << ICMP_ECHO)};
            (void)::setsockopt(listener_->get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
            asTarget_ = std::make_unique<Descriptor>(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = target.Ipv4Address();
            if (::bind(asTarget_->get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                answerer_ = asTarget_->get();
            }
        }
        target_ = target;
        thread_ = std::thread([this] { Serve(); });
    }
    ~LateHost() { Finish(); }
    LateHost(const LateHost&) = delete;
    LateHost& operator=(const LateHost&) = delete;

    [[nodiscard]] bool Ready() const { return listener_->get() >= 0 && answerer_ >= 0; }
    [[nodiscard]] bool LateReplySent() const { return lateReplySent_.load(); }

    // Waits until the host has played its script (or given up waiting for a request).
    void Finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    struct Request {
        std::uint16_t identifier = 0;
        std::uint16_t sequence = 0;
        sockaddr_storage from{};
    };
    // The requests seen, in order.
    [[nodiscard]] std::vector<Request> Requests() const {
        const std::lock_guard lock{mutex_};
        return requests_;
    }

private:
    [[nodiscard]] std::optional<Request> NextRequest(Clock::time_point giveUp) {
        std::vector<std::byte> packet(128);
        for (;;) {
            pollfd readable{listener_->get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            Request request;
            socklen_t fromSize = sizeof request.from;
            const ssize_t size = ::recvfrom(listener_->get(), packet.data(), packet.size(), 0,
                                            reinterpret_cast<sockaddr*>(&request.from), &fromSize);
            // IPv4 comes with its IP header, IPv6 without.
            std::size_t at = 0;
            if (!ipv6_) {
                std::uint32_t destination = 0;
                if (size < 28) {
                    continue;
                }
                std::memcpy(&destination, &packet[16], 4);
                at = (std::to_integer<std::size_t>(packet[0]) & 0x0F) * 4;
                if (destination != target_.Ipv4Address()) {
                    continue;
                }
            }
            if (size < static_cast<ssize_t>(at + 8)) {
                continue;
            }
            request.identifier = BigEndian16At(packet, at + 4);
            request.sequence = BigEndian16At(packet, at + 6);
            const std::lock_guard lock{mutex_};
            requests_.push_back(request);
            return request;
        }
    }

    void Answer(const Request& request) const {
        const std::uint8_t type = ipv6_ ? std::uint8_t{ICMP6_ECHO_REPLY} : kEchoReply;
        // The kernel fills in the ICMPv6 checksum whatever the message holds.
        const std::vector<std::byte> reply = IcmpMessage(type, 0, request.identifier, request.sequence);
        const socklen_t size = ipv6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        (void)::sendto(answerer_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&request.from),
                       size);
    }

    void Serve() {
        if (!Ready()) {
            return;
        }
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds{5};
        const std::optional<Request> first = NextRequest(giveUp);
        if (!first) {
            return;
        }
        if (!script_.lateReplyWithTheNextRequest) {
            std::this_thread::sleep_for(kLateBy);
            Answer(*first);
            lateReplySent_ = true;
        }
        const std::optional<Request> next = NextRequest(giveUp);
        if (!next) {
            return;
        }
        if (script_.lateReplyWithTheNextRequest) {
            Answer(*first);
            lateReplySent_ = true;
        }
        if (script_.answerNextAfter) {
            std::this_thread::sleep_for(*script_.answerNextAfter);
            Answer(*next);
        }
    }

    bool ipv6_;
    Script script_;
    HostAddress target_;
    std::unique_ptr<Descriptor> listener_;
    std::unique_ptr<Descriptor> asTarget_;
    int answerer_ = -1;
    std::atomic<bool> lateReplySent_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// The sockets this process has open, by inode.
std::set<std::string> OpenSockets() {
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:")) {
            sockets.insert(target);
        }
    }
    return sockets;
}

class NamespaceEchoTest : public ::testing::TestWithParam<SocketKind> {
protected:
    // Runs body in a fresh namespace; skips the test where namespaces are not allowed.
    void InFreshNetwork(const NetworkSetup& setup, const std::function<void()>& body) {
        const SetupOutcome outcome = RunInFreshNetwork(GetParam(), setup, body);
        if (!outcome.skipReason.empty()) {
            GTEST_SKIP() << outcome.skipReason;
        }
        ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    }

    void Report(const std::string& what, double elapsedMs) {
        std::cout << "[          ] " << KindName(GetParam()) << " socket, " << what << ": " << elapsedMs << " ms\n";
        RecordProperty(what, std::to_string(elapsedMs));
    }
};

// The tables every path must pass alike.
class EchoPathTest : public ::testing::TestWithParam<Path> {
protected:
    // Runs body with the path in a fresh namespace; skips the test where namespaces are not allowed.
    void InFreshNetwork(const NetworkSetup& setup, const std::function<void(ProbePath&)>& body) {
        std::string missing;
        const SetupOutcome outcome = RunInFreshNetwork(GetParam(), setup, [&] {
            const std::unique_ptr<ProbePath> path = PathFor(GetParam());
            missing = path->Missing();
            if (missing.empty()) {
                body(*path);
            }
        });
        if (!outcome.skipReason.empty()) {
            GTEST_SKIP() << outcome.skipReason;
        }
        ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
        ASSERT_TRUE(missing.empty()) << missing;
    }

    void Report(const std::string& what, double elapsedMs) {
        std::cout << "[          ] " << PathName(GetParam()) << ", " << what << ": " << elapsedMs << " ms\n";
        RecordProperty(what, std::to_string(elapsedMs));
    }
};

TEST_P(EchoPathTest, LoopbackAnswers) {
    std::vector<Timed> probes;
    InFreshNetwork({}, [&](ProbePath& path) {
        for (const HostAddress& host : Loopbacks()) {
            probes.push_back(path.Probe(host, 1000));
        }
        probes.push_back(path.Probe(Loopback(2), 1000));
    });
    for (const Timed& probe : probes) {
        EXPECT_GE(probe.result, 0);
        EXPECT_LE(probe.result, 100);
    }
}

TEST_P(EchoPathTest, SilentHostTakesTheWholeTimeout) {
    // A wait that is cut short or rounded up shows in every attempt; a late wake-up on a busy machine
    // does not, so one attempt within the bound is enough.
    constexpr int kAttempts = 10;
    for (const HostAddress& host : Loopbacks()) {
        SCOPED_TRACE(NumericText(host));
        std::vector<Timed> probes;
        InFreshNetwork({.ignoreEchoRequests = true}, [&](ProbePath& path) {
            while (probes.size() < kAttempts && (probes.empty() || probes.back().elapsedMs > 205.0)) {
                probes.push_back(path.Probe(host, 200));
            }
        });
        if (IsSkipped()) {
            return;
        }
        for (const Timed& probe : probes) {
            Report("silent " + NumericText(host) + ", 200 ms timeout", probe.elapsedMs);
            EXPECT_EQ(probe.result, -1);
            EXPECT_GE(probe.elapsedMs, 200.0);
        }
        ASSERT_FALSE(probes.empty());
        EXPECT_LE(probes.back().elapsedMs, 205.0);
    }
}

TEST_P(EchoPathTest, TimeoutsOfZeroOrLessDoNotWait) {
    // As for the silent host: a wait shows in every attempt, a late wake-up on a busy machine (or one
    // running sanitizers) in some, so each timeout gets a few tries at the bound.
    constexpr int kAttempts = 5;
    std::vector<std::pair<std::int32_t, Timed>> probes;
    InFreshNetwork({.ignoreEchoRequests = true}, [&](ProbePath& path) {
        for (const std::int32_t timeout : {0, -1, -300, INT32_MIN}) {
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                probes.emplace_back(timeout, path.Probe(Loopback(1), timeout));
                if (probes.back().second.elapsedMs < 20.0) {
                    break;
                }
            }
        }
    });
    for (const auto& [timeout, probe] : probes) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(probe.result, -1);
    }
    for (const std::int32_t timeout : {0, -1, -300, INT32_MIN}) {
        SCOPED_TRACE(timeout);
        const auto last =
            std::find_if(probes.rbegin(), probes.rend(), [&](const auto& p) { return p.first == timeout; });
        ASSERT_NE(last, probes.rend());
        EXPECT_LT(last->second.elapsedMs, 20.0);
    }
}

TEST_P(EchoPathTest, LoopbackDownFailsAtOnce) {
    Timed probe;
    InFreshNetwork({.loopbackUp = false}, [&](ProbePath& path) { probe = path.Probe(Loopback(1), 1000); });
    if (IsSkipped()) {
        return;
    }
    Report("loopback down, 1000 ms timeout", probe.elapsedMs);
    EXPECT_EQ(probe.result, -1);
    EXPECT_LT(probe.elapsedMs, 100.0) << "a request that cannot be sent must not wait for a reply";
}

TEST_P(EchoPathTest, NothingButTheRealReplyCounts) {
    Timed probe;
    bool sawRequest = false;
    InFreshNetwork({.ignoreEchoRequests = true}, [&](ProbePath& path) {
        NoisyHost host{std::nullopt};
        ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the noisy host's sockets");
        probe = path.Probe(Loopback(2), 150);
        sawRequest = host.SawRequest();
    });
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_EQ(probe.result, -1);
    EXPECT_GE(probe.elapsedMs, 150.0);
}

TEST_P(EchoPathTest, RealReplyAfterNoiseCounts) {
    Timed probe;
    InFreshNetwork({.ignoreEchoRequests = true}, [&](ProbePath& path) {
        NoisyHost host{std::chrono::milliseconds{30}};
        ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the noisy host's sockets");
        probe = path.Probe(Loopback(2), 1000);
    });
    if (IsSkipped()) {
        return;
    }
    EXPECT_GE(probe.result, 30) << "the round trip is that of the real reply, not of the noise before it";
    EXPECT_LT(probe.result, 500);
}

// Raw sockets see each other's replies unless their filters keep them out, and a socket two probes
// shared at once would let one read and drop the other's reply.
TEST_P(NamespaceEchoTest, ConcurrentProbesEachTakeTheirOwnReply) {
    constexpr int kThreads = 4;
    constexpr int kProbesEach = 1000;
    std::atomic<int> unanswered{0};
    InFreshNetwork({}, [&] {
        std::vector<std::thread> probers;
        for (int t = 0; t < kThreads; ++t) {
            probers.emplace_back([&] {
                for (int i = 0; i < kProbesEach; ++i) {
                    if (icmp::ProbeAddress(GetParam(), HostAddress::Ipv4(Loopback(1)), 2000) < 0) {
                        ++unanswered;
                    }
                }
            });
        }
        for (std::thread& prober : probers) {
            prober.join();
        }
    });
    EXPECT_EQ(unanswered.load(), 0);
}

// A probe's socket is kept for the next: a reply to an earlier probe that came after its wait had ended
// reaches the socket that a later probe holds, before its request or during its wait, and must count
// for neither.
TEST_P(EchoPathTest, AReplyToAnEarlierProbeNeverCountsForALaterOne) {
    constexpr std::int32_t kFirstTimeoutMs = 100;
    constexpr std::int32_t kNextTimeoutMs = 300;
    constexpr std::chrono::milliseconds kOwnReplyAfter{60};
    const struct {
        const char* note;
        HostAddress target;
        LateHost::Script script;
    } rows[] = {
        {"IPv4, late reply queued before the next probe, next unanswered", HostAddress::Ipv4(Loopback(2)), {false, {}}},
        {"IPv4, late reply queued before the next probe, next answered",
         HostAddress::Ipv4(Loopback(2)),
         {false, kOwnReplyAfter}},
        {"IPv4, late reply during the next probe's wait, next unanswered", HostAddress::Ipv4(Loopback(2)), {true, {}}},
        {"IPv4, late reply during the next probe's wait, next answered",
         HostAddress::Ipv4(Loopback(2)),
         {true, kOwnReplyAfter}},
        {"IPv6, late reply queued before the next probe, next unanswered", *ParseNumericIpv6("::1"), {false, {}}},
        {"IPv6, late reply during the next probe's wait, next unanswered", *ParseNumericIpv6("::1"), {true, {}}},
        {"IPv6, late reply during the next probe's wait, next answered",
         *ParseNumericIpv6("::1"),
         {true, kOwnReplyAfter}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Timed first;
        Timed next;
        bool lateReplySent = false;
        std::vector<LateHost::Request> requests;
        InFreshNetwork({.ignoreEchoRequests = true}, [&](ProbePath& path) {
            LateHost host{row.target, row.script};
            ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the late host's sockets");
            first = path.Probe(row.target, kFirstTimeoutMs);
            if (!row.script.lateReplyWithTheNextRequest) {
                const Clock::time_point giveUp = Clock::now() + std::chrono::seconds{3};
                while (!host.LateReplySent() && Clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds{5});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds{20});  // ample for loopback to queue it
            }
            next = path.Probe(row.target, kNextTimeoutMs);
            host.Finish();
            lateReplySent = host.LateReplySent();
            requests = host.Requests();
        });
        if (IsSkipped()) {
            return;
        }
        EXPECT_EQ(first.result, -1);
        EXPECT_TRUE(lateReplySent);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].identifier, requests[1].identifier)
            << "the next probe did not get the first one's socket, so this shows nothing";
        EXPECT_NE(requests[0].sequence, requests[1].sequence);
        if (row.script.answerNextAfter) {
            EXPECT_GE(next.result, row.script.answerNextAfter->count()) << "the late reply was taken for this one";
            EXPECT_LT(next.result, kNextTimeoutMs);
        } else {
            EXPECT_EQ(next.result, -1) << "the late reply was taken for this one";
            EXPECT_GE(next.elapsedMs, kNextTimeoutMs);
        }
    }
}

// Two probes at once, the first still waiting when the second sends: the host answers the first as the
// second request arrives and the second 100 ms later. Each needs a socket of its own, and each takes
// its own reply.
TEST_P(NamespaceEchoTest, ProbesAtOnceHoldSocketsOfTheirOwn) {
    constexpr std::chrono::milliseconds kSecondAnsweredAfter{100};
    std::int32_t results[2] = {-2, -2};
    std::vector<LateHost::Request> requests;
    InFreshNetwork({.ignoreEchoRequests = true}, [&] {
        // Leaves a socket idle, as probes before will have, for both to ask for.
        (void)icmp::ProbeAddress(GetParam(), HostAddress::Ipv4(Loopback(1)), 0);
        const HostAddress target = HostAddress::Ipv4(Loopback(2));
        LateHost host{target, {.lateReplyWithTheNextRequest = true, .answerNextAfter = kSecondAnsweredAfter}};
        ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the late host's sockets");
        std::thread other([&] { results[1] = icmp::ProbeAddress(GetParam(), target, 2000); });
        results[0] = icmp::ProbeAddress(GetParam(), target, 2000);
        other.join();
        host.Finish();
        requests = host.Requests();
    });
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].identifier, requests[1].identifier) << "the two probes shared one socket, or one identifier";
    // Either thread may have sent first.
    EXPECT_GE(std::min(results[0], results[1]), 0);
    EXPECT_GE(std::max(results[0], results[1]), kSecondAnsweredAfter.count()) << "one probe took the other's reply";
    EXPECT_LT(std::max(results[0], results[1]), 2000);
}

// Probes one after another use one socket of each family, not one each: the socket open after the
// first probe is the one still open after a hundred more, and no other has been added.
TEST_P(NamespaceEchoTest, ProbesReuseOneSocket) {
    for (const HostAddress& host : Loopbacks()) {
        SCOPED_TRACE(NumericText(host));
        std::set<std::string> before;
        std::set<std::string> afterOne;
        std::set<std::string> afterMany;
        int unanswered = 0;
        InFreshNetwork({}, [&] {
            before = OpenSockets();
            unanswered += icmp::ProbeAddress(GetParam(), host, 1000) < 0 ? 1 : 0;
            afterOne = OpenSockets();
            for (int i = 0; i < 100; ++i) {
                unanswered += icmp::ProbeAddress(GetParam(), host, 1000) < 0 ? 1 : 0;
            }
            afterMany = OpenSockets();
        });
        if (IsSkipped()) {
            return;
        }
        EXPECT_EQ(unanswered, 0);
        std::vector<std::string> kept;
        std::ranges::set_difference(afterOne, before, std::back_inserter(kept));
        EXPECT_EQ(kept.size(), 1u) << "the first probe's socket was not kept";
        EXPECT_EQ(afterMany, afterOne);
    }
}

// Per-probe cost on loopback; run by hand with --gtest_also_run_disabled_tests.
TEST_P(NamespaceEchoTest, DISABLED_PerProbeTimeOnLoopback) {
    constexpr int kProbes = 1000;
    int answered = 0;
    double totalMs = 0;
    InFreshNetwork({}, [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kProbes; ++i) {
            answered += icmp::ProbeAddress(GetParam(), HostAddress::Ipv4(Loopback(1)), 300) >= 0 ? 1 : 0;
        }
        totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    if (IsSkipped()) {
        return;
    }
    Report("mean of 1000 loopback probes", totalMs / kProbes);
    EXPECT_EQ(answered, kProbes);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, EchoPathTest, ::testing::Values(Path::kOwnDatagram, Path::kOwnRaw, Path::kProber),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string{PathName(info.param)}; });

// What the program's own sockets do beyond the exchange: a socket for each probe at once, kept from one
// probe to the next. The prober holds one socket per family and answers one request at a time.
INSTANTIATE_TEST_SUITE_P(BothKinds, NamespaceEchoTest, ::testing::Values(SocketKind::kDatagram, SocketKind::kRaw),
                         [](const ::testing::TestParamInfo<SocketKind>& info) {
                             return std::string{info.param == SocketKind::kDatagram ? "Datagram" : "Raw"};
                         });

}  // namespace
}  // namespace quorvel::test
