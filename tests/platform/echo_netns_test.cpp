// Echo probes inside network namespaces that each test makes for itself: a host that stays silent,
// a loopback that is down and a host that answers with everything but our reply. Nothing here
// reaches the machine's own network.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <linux/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "icmp_packets.h"
#include "platform/host_address.h"
#include "platform/icmp_socket.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using icmp::SocketKind;

// Appends the text of the current errno, so it must run right after the failing call, before
// anything else can change errno.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Owns one file descriptor and closes it on destruction, with -1 meaning nothing is owned. Copying
// is deleted so a descriptor is closed once.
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

// Writes a whole value to a /proc/sys file, and a short or failed write counts as failure. These
// network settings are per namespace, so only the namespace's own copy changes.
bool WriteSysctl(const char* path, const std::string& value) {
    const Descriptor file{::open(path, O_WRONLY | O_CLOEXEC)};
    return file.get() >= 0 && ::write(file.get(), value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

// A new network namespace starts with lo down. This reads lo's flags and writes them back with
// IFF_UP added, keeping the other flags.
bool BringLoopbackUp() {
    const Descriptor control{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 bytes into a zeroed request, so the name stays terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (control.get() < 0 || ::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
        return false;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

// The defaults give a namespace where lo is up and the kernel answers echo requests itself.
struct NetworkSetup {
    bool loopbackUp = true;
    bool ignoreEchoRequests = false;
};

// Empty skipReason and failure mean setup succeeded. skipReason covers environments that cannot
// run the test, and failure covers a setup step that broke.
struct SetupOutcome {
    std::string skipReason;
    std::string failure;
};

// Runs body on a thread of its own that has moved into a new, empty network namespace (the network
// namespace belongs to the thread, and threads it starts inherit it). The namespace's settings allow
// ICMP sockets of the given kind: datagram sockets through net.ipv4.ping_group_range, raw sockets by
// root's CAP_NET_RAW; leaving ping_group_range at "1 0" keeps the datagram kind out of reach.
SetupOutcome RunInFreshNetwork(SocketKind kind, const NetworkSetup& setup, const std::function<void()>& body) {
    // The worker fills outcome by reference; the join below makes its writes visible before
    // outcome is returned.
    SetupOutcome outcome;
    std::thread worker([&] {
        // unshare moves only this thread, so the test's main thread keeps the machine's network.
        if (::unshare(CLONE_NEWNET) != 0) {
            outcome.skipReason = ErrnoText("cannot create a network namespace (needs root)");
            return;
        }
        if (setup.loopbackUp && !BringLoopbackUp()) {
            outcome.failure = ErrnoText("cannot bring lo up");
            return;
        }
        // A group range whose low end lies above its high end admits no group, which keeps
        // datagram ICMP sockets closed for the raw case. The full range opens them to every group.
        const char* pingGroups = kind == SocketKind::kDatagram ? "0 2147483647" : "1 0";
        // Echo ignoring is set for IPv4 and IPv6 alike, so loopback is silent on both when asked.
        const char* ignore = setup.ignoreEchoRequests ? "1" : "0";
        if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", pingGroups) ||
            !WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignore) ||
            !WriteSysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", ignore)) {
            outcome.failure = ErrnoText("cannot change the namespace's ICMP settings");
            return;
        }
        // Opening one socket before the body separates a missing permission from a failing probe.
        // The socket is closed at the end of the if.
        if (const Descriptor probe{icmp::OpenIcmpSocket(kind)}; probe.get() < 0) {
            outcome.skipReason = ErrnoText("cannot open an ICMP socket of this kind");
            return;
        }
        body();
    });
    worker.join();
    return outcome;
}

// The defaults -2 and -1 lie outside what a probe returns and what a clock measures, so a probe
// that never ran stays visible.
struct Timed {
    std::int32_t result = -2;
    double elapsedMs = -1;
};

Timed TimedProbe(SocketKind kind, const HostAddress& address, std::int32_t timeoutMs) {
    const Clock::time_point start = Clock::now();
    Timed timed;
    // Timing wraps the whole probe call, so elapsedMs includes socket setup and the full wait for
    // a reply or timeout.
    timed.result = icmp::ProbeAddress(kind, address, timeoutMs);
    timed.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return timed;
}

// Wraps an IPv4 address, as Loopback returns it, in a HostAddress.
Timed TimedProbe(SocketKind kind, std::uint32_t address, std::int32_t timeoutMs) {
    return TimedProbe(kind, HostAddress::Ipv4(address), timeoutMs);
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
            // ICMP_FILTER drops the types whose bits are set, so setting every bit except
            // ICMP_ECHO lets only echo requests reach the listener.
            icmp_filter onlyRequests{~(1U << ICMP_ECHO)};
            (void)::setsockopt(listener_.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // Joining waits for Serve, which returns after the burst or after at most 3 s without a
    // matching request.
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
        // Binding fixes the source address of what the socket sends. On failure the socket is
        // closed, and -1 makes Ready() false.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The kernel adds the IPv4 header on these raw sockets, so message is the ICMP part only. Send
    // errors are ignored.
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
        // A 3 s deadline bounds the wait, so a probe that never sends still lets the thread, and
        // the test, end.
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds{3};
        for (;;) {
            pollfd readable{listener_.get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            const ssize_t size = ::recv(listener_.get(), request.data(), request.size(), 0);
            // 28 bytes is a minimal 20-byte IPv4 header plus the 8-byte ICMP header; anything
            // shorter is skipped.
            if (size < 28) {
                continue;
            }
            std::uint32_t destination = 0;
            // Raw IPv4 sockets deliver the IP header. Bytes 16 to 19 hold the destination in
            // network order, and bytes 12 to 15, read below, hold the source.
            std::memcpy(&destination, &request[16], 4);
            // The low nibble of the first byte counts the header in 4-byte words, e.g. 0x45 gives
            // 20 bytes, where the ICMP message begins.
            const std::size_t headerSize = (std::to_integer<std::size_t>(request[0]) & 0x0F) * 4;
            if (destination == Loopback(2) && std::to_integer<std::uint8_t>(request[headerSize]) == kEchoRequest &&
                static_cast<std::size_t>(size) >= headerSize + 8) {
                // Trimming to the received size makes the error reports below quote the request
                // exactly as it arrived.
                request.resize(static_cast<std::size_t>(size));
                break;
            }
        }
        sawRequest_ = true;
        std::uint32_t prober = 0;
        std::memcpy(&prober, &request[12], 4);
        const std::size_t headerSize = (std::to_integer<std::size_t>(request[0]) & 0x0F) * 4;
        // Identifier and sequence sit at offsets 4 and 6 of the ICMP header. The decoys reuse
        // them, so each differs from the real reply in one way.
        const std::uint16_t identifier = BigEndian16At(request, headerSize + 4);
        const std::uint16_t sequence = BigEndian16At(request, headerSize + 6);

        Send(asTarget_, prober, ErrorReport(kDestinationUnreachable, 1, request));
        Send(asTarget_, prober, ErrorReport(kTimeExceeded, 0, request));
        // Each decoy breaks one rule: the sequence is one higher, the identifier is flipped by XOR
        // with 0x5555, the code is 1 rather than 0, the type is a request, or, last, the sender is
        // 127.0.0.3.
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 0, identifier, static_cast<std::uint16_t>(sequence + 1)));
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 0, identifier ^ 0x5555, sequence));
        Send(asTarget_, prober, IcmpMessage(kEchoReply, 1, identifier, sequence));
        Send(asTarget_, prober, IcmpMessage(kEchoRequest, 0, identifier, sequence));
        Send(asStranger_, prober, IcmpMessage(kEchoReply, 0, identifier, sequence));
        if (replyAfter_) {
            // The pause puts the real reply well after the noise, so a probe that stopped on a
            // decoy would report a shorter round trip than replyAfter_.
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

// Each test runs once with datagram and once with raw ICMP sockets.
class NamespaceEchoTest : public ::testing::TestWithParam<SocketKind> {
protected:
    // Runs body in a fresh namespace; skips the test where namespaces are not allowed.
    void InFreshNetwork(const NetworkSetup& setup, const std::function<void()>& body) {
        // GTEST_SKIP and ASSERT_TRUE return only from this helper, so tests that continue after it
        // check IsSkipped themselves.
        const SetupOutcome outcome = RunInFreshNetwork(GetParam(), setup, body);
        if (!outcome.skipReason.empty()) {
            GTEST_SKIP() << outcome.skipReason;
        }
        ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    }

    void Report(const std::string& what, double elapsedMs) {
        std::cout << "[          ] " << KindName(GetParam()) << " socket, " << what << ": " << elapsedMs << " ms\n";
        // Timings go both to the console and into the test's recorded properties.
        RecordProperty(what, std::to_string(elapsedMs));
    }
};

TEST_P(NamespaceEchoTest, LoopbackAnswers) {
    std::vector<Timed> probes;
    InFreshNetwork({}, [&] {
        for (const HostAddress& host : Loopbacks()) {
            // Results are round trips in milliseconds, and an answer must fall between 0 and 100.
            probes.push_back(TimedProbe(GetParam(), host, 1000));
        }
        probes.push_back(TimedProbe(GetParam(), Loopback(2), 1000));
    });
    for (const Timed& probe : probes) {
        EXPECT_GE(probe.result, 0);
        EXPECT_LE(probe.result, 100);
    }
}

TEST_P(NamespaceEchoTest, SilentHostTakesTheWholeTimeout) {
    // A wait that is cut short or rounded up shows in every attempt; a late wake-up on a busy machine
    // does not, so one attempt within the bound is enough.
    constexpr int kAttempts = 3;
    for (const HostAddress& host : Loopbacks()) {
        SCOPED_TRACE(NumericText(host));
        std::vector<Timed> probes;
        InFreshNetwork({.ignoreEchoRequests = true}, [&] {
            // Retries only while the last attempt ran past 205 ms, up to three attempts. Every
            // attempt must still last at least the full 200 ms.
            while (probes.size() < kAttempts && (probes.empty() || probes.back().elapsedMs > 205.0)) {
                probes.push_back(TimedProbe(GetParam(), host, 200));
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

TEST_P(NamespaceEchoTest, TimeoutsOfZeroOrLessDoNotWait) {
    std::vector<std::pair<std::int32_t, Timed>> probes;
    InFreshNetwork({.ignoreEchoRequests = true}, [&] {
        // Zero, small and large negative timeouts, down to INT32_MIN, must all return -1 without
        // waiting.
        for (const std::int32_t timeout : {0, -1, -300, INT32_MIN}) {
            probes.emplace_back(timeout, TimedProbe(GetParam(), Loopback(1), timeout));
        }
    });
    for (const auto& [timeout, probe] : probes) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(probe.result, -1);
        EXPECT_LT(probe.elapsedMs, 20.0);
    }
}

TEST_P(NamespaceEchoTest, LoopbackDownFailsAtOnce) {
    Timed probe;
    // With lo down the request cannot be sent, so the probe must fail at once rather than wait its
    // 1000 ms.
    InFreshNetwork({.loopbackUp = false}, [&] { probe = TimedProbe(GetParam(), Loopback(1), 1000); });
    if (IsSkipped()) {
        return;
    }
    Report("loopback down, 1000 ms timeout", probe.elapsedMs);
    EXPECT_EQ(probe.result, -1);
    EXPECT_LT(probe.elapsedMs, 100.0) << "a request that cannot be sent must not wait for a reply";
}

TEST_P(NamespaceEchoTest, NothingButTheRealReplyCounts) {
    Timed probe;
    bool sawRequest = false;
    InFreshNetwork({.ignoreEchoRequests = true}, [&] {
        // No real reply follows the noise, so the probe must reject every decoy and time out after
        // its full 150 ms.
        NoisyHost host{std::nullopt};
        // The assertion ends only the body on the worker thread. NoisyHost's destructor then joins
        // its serving thread.
        ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the noisy host's sockets");
        probe = TimedProbe(GetParam(), Loopback(2), 150);
        // SawRequest shows the request reached the host, so a result of -1 means the noise was
        // rejected rather than nothing being sent.
        sawRequest = host.SawRequest();
    });
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_EQ(probe.result, -1);
    EXPECT_GE(probe.elapsedMs, 150.0);
}

TEST_P(NamespaceEchoTest, RealReplyAfterNoiseCounts) {
    Timed probe;
    InFreshNetwork({.ignoreEchoRequests = true}, [&] {
        // The real reply comes 30 ms after the noise, so an accepted result must be at least 30 ms
        // and well inside the 1000 ms timeout.
        NoisyHost host{std::chrono::milliseconds{30}};
        ASSERT_TRUE(host.Ready()) << ErrnoText("cannot open the noisy host's sockets");
        probe = TimedProbe(GetParam(), Loopback(2), 1000);
    });
    if (IsSkipped()) {
        return;
    }
    EXPECT_GE(probe.result, 30) << "the round trip is that of the real reply, not of the noise before it";
    EXPECT_LT(probe.result, 500);
}

// Raw sockets see each other's replies, and concurrent probes share the process's identifier.
TEST_P(NamespaceEchoTest, ConcurrentProbesEachTakeTheirOwnReply) {
    constexpr int kThreads = 4;
    constexpr int kProbesEach = 1000;
    std::atomic<int> unanswered{0};
    InFreshNetwork({}, [&] {
        std::vector<std::thread> probers;
        for (int t = 0; t < kThreads; ++t) {
            probers.emplace_back([&] {
                for (int i = 0; i < kProbesEach; ++i) {
                    // A negative result means no reply was taken within the 2000 ms timeout.
                    if (icmp::ProbeAddress(GetParam(), Loopback(1), 2000) < 0) {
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

// Per-probe cost on loopback; run by hand with --gtest_also_run_disabled_tests.
TEST_P(NamespaceEchoTest, DISABLED_PerProbeTimeOnLoopback) {
    constexpr int kProbes = 1000;
    int answered = 0;
    double totalMs = 0;
    InFreshNetwork({}, [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kProbes; ++i) {
            // A non-negative round trip counts as answered. The mean per probe is the total time
            // divided by 1000.
            answered += icmp::ProbeAddress(GetParam(), Loopback(1), 300) >= 0 ? 1 : 0;
        }
        totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    if (IsSkipped()) {
        return;
    }
    Report("mean of 1000 loopback probes", totalMs / kProbes);
    EXPECT_EQ(answered, kProbes);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NamespaceEchoTest, ::testing::Values(SocketKind::kDatagram, SocketKind::kRaw),
                         [](const ::testing::TestParamInfo<SocketKind>& info) {
                             // Names the instances Datagram and Raw, so filters and reports show
                             // which socket kind ran.
                             return std::string{info.param == SocketKind::kDatagram ? "Datagram" : "Raw"};
                         });

}  // namespace
}  // namespace quorvel::test
