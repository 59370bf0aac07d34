#include "private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The display number Xvfb writes to the pipe, or empty when it ended or did not answer in time.
std::string ReadDisplayNumber(int pipe, Clock::time_point deadline) {
    std::string number;
    while (Clock::now() < deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{pipe, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(pipe, &c, 1) != 1) {
            return {};  // Xvfb ended (or could not be started) without naming a display
        }
        if (c == '\n') {
            return number;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        number += c;
    }
    return {};
}

}  // namespace

PrivateXServer::PrivateXServer(std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    const int readEnd = ends[0];
    const int writeEnd = ends[1];
    const std::string writeEndText = std::to_string(writeEnd);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only the write end crosses exec; Xvfb's chatter about fonts and keymaps stays out of the
        // test's output.
        ::fcntl(writeEnd, F_SETFD, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", writeEndText.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                 "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(writeEnd);
    if (pid_ > 0) {
        const std::string number = ReadDisplayNumber(readEnd, Clock::now() + limit);
        if (number.empty()) {
            End();
        } else {
            name_ = ":" + number;
        }
    }
    ::close(readEnd);
}

PrivateXServer::~PrivateXServer() {
    End();
}

void PrivateXServer::End() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // A server that ignores the request for long would hold the test up: it is killed then.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        ::usleep(10000);
    }
    pid_ = -1;
}

}  // namespace quorvel::test
