// A reader held back across its deadline while the reply comes in, as a busy machine holds back a
// thread: it wakes late, finds the reply queued and its wait reported ready. Played with SIGSTOP on the
// prober, and on a process of the program's that probes with a socket of its own, inside a network
// namespace of the test's own. Only a reply the kernel took in before the deadline counts; and the
// prober, answering honestly, is kept by the program rather than replaced.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_address.h"
#include "platform/icmp_socket.h"
#include "platform/prober_client.h"
#include "prober/echo_packet.h"
#include "prober/echo_socket.h"
#include "prober/round_trip.h"
#include "sandbox.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int32_t kTimeoutMs = 500;
constexpr std::chrono::milliseconds kTimeout{kTimeoutMs};
constexpr const char* kHost = "127.0.0.2";

std::uint32_t HostAddressV4() {
    in_addr address{};
    (void)::inet_pton(AF_INET, kHost, &address);
    return address.s_addr;
}

bool WriteSysctl(const char* path, const char* value) {
    std::ofstream file{path};
    file << value;
    file.close();
    return !file.fail();
}

// The state letter of /proc/<pid>/stat: 'T' once a SIGSTOP has taken hold.
char ProcessState(pid_t pid) {
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

void SleepUntilRealtime(nanoseconds when) {
    const timespec at{static_cast<time_t>(when.count() / 1'000'000'000),
                      static_cast<long>(when.count() % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

std::string Milliseconds(nanoseconds span) {
    return std::to_string(std::chrono::duration<double, std::milli>(span).count()) + " ms";
}

// Plays the host at kHost with the kernel's own echo replies off: it waits for one echo request, stops
// the reader at once (its pid comes through a pipe), sends the reply replyAfter after the kernel took
// the request in, and lets the reader go on only once the reply is queued and the reader's deadline
// has passed. Construct it in the namespace, as root.
class HeldBackReader {
public:
    explicit HeldBackReader(std::chrono::milliseconds replyAfter)
        : replyAfter_(replyAfter),
          listener_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)),
          asHost_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {
        icmp_filter onlyRequests{~(1U << ICMP_ECHO)};
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = HostAddressV4();
        if (listener_ < 0 || asHost_ < 0 ||
            ::setsockopt(listener_, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests) != 0 ||
            ::bind(asHost_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            !WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
            failure_ = std::string{"cannot play the host: "} + std::strerror(errno);
        }
        prober::StampReceiveTimes(listener_);
    }
    ~HeldBackReader() {
        (void)Finish();
        for (const int fd : {listener_, asHost_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    HeldBackReader(const HeldBackReader&) = delete;
    HeldBackReader& operator=(const HeldBackReader&) = delete;

    void Start(int readerPid) {
        if (failure_.empty()) {
            thread_ = std::thread([this, readerPid] { Serve(readerPid); });
        }
    }

    // Waits for the play to end: empty when it went as planned, else what went otherwise.
    std::string Finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return failure_;
    }

    // The reader was not stopped within half its timeout, or the reply meant to be in time went late:
    // a busy machine spoiled the play, and another try may go as planned.
    [[nodiscard]] bool Spoiled() const { return spoiled_; }

private:
    struct Request {
        std::vector<std::byte> message;  // the ICMP part
        sockaddr_storage from{};
        nanoseconds arrived{};
    };

    std::optional<Request> NextRequest() {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        std::array<std::byte, 128> packet;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd readable{listener_, POLLIN, 0};
            if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            Request request;
            std::optional<nanoseconds> arrived;
            const ssize_t size = prober::ReceiveStamped(listener_, packet, request.from, arrived);
            const std::optional<std::span<const std::byte>> icmp =
                size > 0 ? prober::Ipv4Payload({packet.data(), static_cast<std::size_t>(size)}) : std::nullopt;
            std::uint32_t destination = 0;
            std::memcpy(&destination, &packet[16], sizeof destination);
            if (!icmp || icmp->size() < prober::kEchoHeaderSize || destination != HostAddressV4()) {
                continue;
            }
            request.message.assign(icmp->begin(), icmp->end());
            request.arrived = arrived.value_or(prober::RealtimeNow());
            return request;
        }
    }

    void Serve(int readerPid) {
        // The play's timing is its point: ask for the CPU ahead of the builds and tests around it.
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);

        const std::optional<Request> request = NextRequest();
        pid_t pid = -1;
        pollfd readable{readerPid, POLLIN, 0};
        if (!request || ::poll(&readable, 1, 20'000) != 1 || ::read(readerPid, &pid, sizeof pid) != sizeof pid ||
            pid <= 0) {
            failure_ = "no request came, or no reader to hold back";
            return;
        }
        ::kill(pid, SIGSTOP);
        // The reader goes on however the play ends.
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } const resume{pid};
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (ProcessState(pid) != 'T' && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        const nanoseconds stopped = prober::RealtimeNow() - request->arrived;
        if (ProcessState(pid) != 'T' || stopped > kTimeout / 2) {
            failure_ = "the reader was held back only " + Milliseconds(stopped) + " after its request";
            spoiled_ = true;
            return;
        }

        SleepUntilRealtime(request->arrived + replyAfter_);
        std::vector<std::byte> reply = request->message;
        reply[0] = std::byte{ICMP_ECHOREPLY};
        reply[2] = reply[3] = std::byte{0};
        const std::uint16_t checksum = prober::InternetChecksum(reply);
        reply[2] = static_cast<std::byte>(checksum >> 8);
        reply[3] = static_cast<std::byte>(checksum & 0xFF);
        if (::sendto(asHost_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&request->from),
                     sizeof(sockaddr_in)) < 0) {
            failure_ = std::string{"cannot send the reply: "} + std::strerror(errno);
            return;
        }
        const nanoseconds replied = prober::RealtimeNow() - request->arrived;
        if (replyAfter_ < kTimeout && replied >= kTimeout) {
            failure_ = "the reply meant to be in time went out " + Milliseconds(replied) + " after the request";
            spoiled_ = true;
            return;
        }
        SleepUntilRealtime(request->arrived + std::max(replied, nanoseconds{kTimeout}) + 100ms);
    }

    std::chrono::milliseconds replyAfter_;
    int listener_;
    int asHost_;
    std::string failure_;
    std::atomic<bool> spoiled_{false};
    std::thread thread_;
};

enum class Reader { kProber, kOwnDatagramSocket, kOwnRawSocket };

struct Attempt {
    std::string failure;
    bool spoiled = false;
    std::int32_t answer = -2;
    std::string prober;  // "kept" or "replaced", for the prober
};

// The program's client to a copy of the prober, as nobody: the prober is the reader held back.
Attempt ThroughTheProber(std::chrono::milliseconds replyAfter) {
    Attempt attempt;
    const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, true);
        std::array<int, 2> pids{-1, -1};
        if (copy.empty() || ::pipe2(pids.data(), O_CLOEXEC) != 0) {
            attempt.failure = "cannot copy the prober to a tmpfs";
            return;
        }
        HeldBackReader host{replyAfter};
        host.Start(pids[0]);
        const std::string result = AsNobody([&] {
            ProberClient client{copy};
            if (!client.Available() || Children().size() != 1) {
                return std::string{"no prober"};
            }
            const pid_t prober = Children().front();
            (void)!::write(pids[1], &prober, sizeof prober);
            const std::int32_t answer = client.Probe(kHost, kTimeoutMs);
            return std::to_string(answer) + (Children() == std::vector<pid_t>{prober} ? " kept" : " replaced");
        });
        ::close(pids[1]);
        attempt.failure = host.Finish();
        attempt.spoiled = host.Spoiled();
        ::close(pids[0]);
        std::istringstream words{result};
        if (!(words >> attempt.answer >> attempt.prober) && attempt.failure.empty()) {
            attempt.failure = result;
        }
    });
    if (!failure.empty()) {
        attempt.failure = failure;
    }
    return attempt;
}

// icmp::ProbeAddress in a child process of the test, as root: the child is the reader held back.
Attempt ThroughOwnSocket(icmp::SocketKind kind, std::chrono::milliseconds replyAfter) {
    Attempt attempt;
    const SandboxOptions options{.pingSockets = kind == icmp::SocketKind::kDatagram};
    const std::string failure = RunInSandbox(options, [&] {
        std::array<int, 2> pids{-1, -1};
        std::array<int, 2> answers{-1, -1};
        if (::pipe2(pids.data(), O_CLOEXEC) != 0 || ::pipe2(answers.data(), O_CLOEXEC) != 0) {
            attempt.failure = "no pipe";
            return;
        }
        HeldBackReader host{replyAfter};
        host.Start(pids[0]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::int32_t answer = icmp::ProbeAddress(kind, HostAddress::Ipv4(HostAddressV4()), kTimeoutMs);
            (void)!::write(answers[1], &answer, sizeof answer);
            ::_exit(0);
        }
        (void)!::write(pids[1], &pid, sizeof pid);
        ::close(answers[1]);
        if (::read(answers[0], &attempt.answer, sizeof attempt.answer) != sizeof attempt.answer) {
            attempt.answer = -2;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        attempt.failure = host.Finish();
        attempt.spoiled = host.Spoiled();
        for (const int fd : {pids[0], pids[1], answers[0]}) {
            ::close(fd);
        }
    });
    if (!failure.empty()) {
        attempt.failure = failure;
    }
    return attempt;
}

struct LateWakeCase {
    const char* name;
    Reader reader;
    std::chrono::milliseconds replyAfter;
    bool counts;  // the kernel takes the reply in before the deadline
};

void PrintTo(const LateWakeCase& row, std::ostream* out) {
    *out << row.name;
}

class LateWakeTest : public ::testing::TestWithParam<LateWakeCase> {
protected:
    void SetUp() override {
        const std::string missing = RootMissing();
        ASSERT_TRUE(missing.empty()) << missing;
    }
};

TEST_P(LateWakeTest, AReplyCountsOnlyWhenTheKernelTookItInBeforeTheDeadline) {
    const LateWakeCase& row = GetParam();
    Attempt attempt;
    // A play a busy machine spoiled says nothing either way; it is tried again.
    for (int tries = 0; tries < 3 && (tries == 0 || attempt.spoiled); ++tries) {
        attempt = row.reader == Reader::kProber
                      ? ThroughTheProber(row.replyAfter)
                      : ThroughOwnSocket(
                            row.reader == Reader::kOwnRawSocket ? icmp::SocketKind::kRaw : icmp::SocketKind::kDatagram,
                            row.replyAfter);
    }
    ASSERT_TRUE(attempt.failure.empty()) << attempt.failure;
    if (row.counts) {
        EXPECT_GE(attempt.answer, row.replyAfter.count());
        EXPECT_LE(attempt.answer, kTimeoutMs);
    } else {
        EXPECT_EQ(attempt.answer, -1);
    }
    if (row.reader == Reader::kProber) {
        EXPECT_EQ(attempt.prober, "kept") << "an honest prober's answer must not cost it its place";
    }
}

const LateWakeCase kLateWakeCases[] = {
    {"ProberReplyAfterTheDeadline", Reader::kProber, kTimeout + 50ms, false},
    {"ProberReplyInTime", Reader::kProber, kTimeout / 4, true},
    {"DatagramSocketReplyAfterTheDeadline", Reader::kOwnDatagramSocket, kTimeout + 50ms, false},
    {"DatagramSocketReplyInTime", Reader::kOwnDatagramSocket, kTimeout / 4, true},
    {"RawSocketReplyAfterTheDeadline", Reader::kOwnRawSocket, kTimeout + 50ms, false},
    {"RawSocketReplyInTime", Reader::kOwnRawSocket, kTimeout / 4, true},
};

INSTANTIATE_TEST_SUITE_P(Readers, LateWakeTest, ::testing::ValuesIn(kLateWakeCases),
                         [](const ::testing::TestParamInfo<LateWakeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::test
