// Answers every ICMP echo request it sees exactly <delay> ms after the kernel received it, for the
// accuracy benchmark in scripts/bench. Run it as root in a network namespace of the benchmark's own,
// where nftables drops the kernel's own echo replies (those without the mark this program sets). It
// runs at real-time priority so that busy cores do not delay it, and checks its own lateness: on
// SIGTERM or SIGINT it prints "answered=<n> late_max_us=<worst lateness>". Not a test.
//
//   late_responder <delay ms> <mark>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "prober/echo_socket.h"
#include "prober/round_trip.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int /*signal*/) {
    stopping = 1;
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec FromNanoseconds(std::int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: late_responder <delay ms> <mark>\n");
        return 2;
    }
    const std::int64_t delayNs = std::atoll(argv[1]) * 1'000'000;
    const int mark = std::atoi(argv[2]);

    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) {
        std::perror("late_responder: SCHED_FIFO");
        return 1;
    }
    (void)mlockall(MCL_CURRENT | MCL_FUTURE);

    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        std::perror("late_responder: socket");
        return 1;
    }
    quorvel::prober::StampReceiveTimes(fd);
    struct sigaction action {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    long answered = 0;
    std::int64_t worstLateNs = 0;
    std::array<std::uint8_t, 2048> packet;
    while (stopping == 0) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 200) <= 0) {
            continue;
        }
        sockaddr_storage from{};
        std::optional<std::chrono::nanoseconds> arrivedAt;
        const ssize_t size =
            quorvel::prober::ReceiveStamped(fd, std::as_writable_bytes(std::span{packet}), from, arrivedAt);
        if (size < 28) {
            continue;
        }
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(size) < header + 8 || packet[header] != 8 || packet[header + 1] != 0) {
            continue;  // only echo requests
        }
        const std::int64_t arrived = arrivedAt ? arrivedAt->count() : quorvel::prober::RealtimeNow().count();
        // The reply: the request's ICMP message with type 0 and a fresh checksum.
        std::uint8_t* reply = packet.data() + header;
        const std::size_t replySize = static_cast<std::size_t>(size) - header;
        reply[0] = 0;
        reply[2] = 0;
        reply[3] = 0;
        const std::uint16_t sum = Checksum(reply, replySize);
        reply[2] = static_cast<std::uint8_t>(sum >> 8);
        reply[3] = static_cast<std::uint8_t>(sum & 0xFF);

        const std::int64_t due = arrived + delayNs;
        const timespec dueAt = FromNanoseconds(due);
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &dueAt, nullptr) == EINTR && stopping == 0) {
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        (void)::sendto(fd, reply, replySize, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        worstLateNs = std::max(worstLateNs, Nanoseconds(now) - due);
        ++answered;
    }
    std::printf("answered=%ld late_max_us=%lld\n", answered, static_cast<long long>(worstLateNs / 1000));
    return 0;
}
