#include "platform/prober_client.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "platform/program_directory.h"
#include "prober/protocol.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// How long past the timeout an answer may take: the prober paces its requests and may itself wait for
// the CPU on a busy machine. Beyond this it is taken for hung and replaced.
constexpr std::chrono::milliseconds kAnswerMargin{2000};

// ExchangeLocked's verdict on a prober that died, hung or answered nonsense.
constexpr std::int32_t kProberFailed = -2;

}  // namespace

ProberClient::~ProberClient() {
    // A probe still waiting on another thread keeps the prober; it ends with this process, when its
    // input closes.
    if (mutex_.try_lock()) {
        StopLocked();
        mutex_.unlock();
    }
}

bool ProberClient::StartLocked() {
    std::array<int, 2> pair{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The prober's input and output are its end of the pair; stderr stays ours, for its one-line
    // complaints. Nothing else of this process reaches it, whatever a library left open.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Signal handling starts afresh: a mask or an ignored signal of ours is not the prober's.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = path_;
    std::array<char*, 2> arguments{program.data(), nullptr};
    std::array<char*, 1> environment{nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path_.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        // No prober there, or none we may run: that lasts. Anything else (no memory, no process
        // slot) may pass by the next probe.
        refused_ = error == ENOENT || error == EACCES || error == ENOEXEC || error == ENOTDIR || error == EPERM;
        return false;
    }
    pid_ = pid;
    socket_ = pair[0];
    received_.clear();
    // Starting takes a moment; a prober without its capability ends here, and says why by its code.
    if (ReadLineLocked(Clock::now() + kAnswerMargin) != prober::kReadyLine) {
        StopLocked();
        return false;
    }
    return true;
}

void ProberClient::StopLocked() {
    if (pid_ < 0) {
        return;
    }
    // Closing its input ends a healthy prober at once; one that hangs or misbehaves gets no choice.
    ::close(socket_);
    socket_ = -1;
    int status = 0;
    pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        while ((ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (ended == pid_ && WIFEXITED(status) &&
        (WEXITSTATUS(status) == prober::kNoSockets || WEXITSTATUS(status) == prober::kNoSyscallFilter)) {
        refused_ = true;
    }
    pid_ = -1;
}

std::optional<std::string> ProberClient::ReadLineLocked(Clock::time_point deadline) {
    for (;;) {
        if (const std::size_t newline = received_.find('\n'); newline != std::string::npos) {
            std::string line = received_.substr(0, newline);
            received_.erase(0, newline + 1);
            return line;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return std::nullopt;
        }
        pollfd readable{socket_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, prober::PollMilliseconds(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        std::array<char, 64> buffer;
        const ssize_t size = ::recv(socket_, buffer.data(), buffer.size(), 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0 || received_.size() > 64) {
            return std::nullopt;  // the prober has ended, or talks without end
        }
        received_.append(buffer.data(), static_cast<std::size_t>(size));
    }
}

std::int32_t ProberClient::ExchangeLocked(const std::string& request, std::int32_t timeoutMs) {
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL: a prober that has died must not take the program with it through SIGPIPE.
        const ssize_t size = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return kProberFailed;
        }
        sent += static_cast<std::size_t>(size);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds{std::max(timeoutMs, 0)} + kAnswerMargin;
    const std::optional<std::string> line = ReadLineLocked(deadline);
    const std::optional<std::int32_t> answer = line ? prober::ParseAnswer(*line) : std::nullopt;
    // A second answer already waiting would belong to no request: the prober is confused. An honest
    // prober answers -1 once the timeout has passed, so a longer round trip is no measure either.
    if (!answer || !received_.empty() || *answer > std::max(timeoutMs, 0)) {
        return kProberFailed;
    }
    return *answer;
}

std::int32_t ProberClient::Probe(const std::string& address, std::int32_t timeoutMs) {
    if (::geteuid() == 0 || ::getuid() == 0) {
        return -1;
    }
    try {
        const std::lock_guard lock{mutex_};
        if (pid_ < 0 && (refused_ || !StartLocked())) {
            return -1;
        }
        const std::int32_t answer = ExchangeLocked(prober::RequestLine(address, timeoutMs), timeoutMs);
        if (answer == kProberFailed) {
            StopLocked();
            return -1;
        }
        return answer;
    } catch (...) {
        return -1;  // out of memory or a failed lock: this probe is lost, the prober is not
    }
}

bool ProberClient::Available() {
    if (::geteuid() == 0 || ::getuid() == 0) {
        return false;
    }
    try {
        const std::lock_guard lock{mutex_};
        return pid_ >= 0 || (!refused_ && StartLocked());
    } catch (...) {
        return true;  // a failed lock says nothing about permission
    }
}

void ProberClient::AskAgain() {
    try {
        const std::lock_guard lock{mutex_};
        refused_ = false;
    } catch (...) {
        // A failed lock: the next Start click asks again.
    }
}

std::string ProberPath() {
    return ProgramDirectory() + "/quorvel-prober";
}

EchoRelay& ProcessEchoRelay() {
    // Never destroyed: poll workers that nobody joins may be waiting on the prober while the process
    // ends, and the prober ends by itself once its input closes with the process.
    static auto* client = new ProberClient{ProberPath()};
    return *client;
}

}  // namespace quorvel
