// What another process can do with the prober's raw sockets once it is ready: a process of the same
// user, even its own parent, may not take them, and root, who may, still cannot lift their filter to
// read others' ICMP traffic. The prober's system calls are limited by then.

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace quorvel::test {
namespace {

// The prober's own file descriptors are few; its sockets come after its input and output.
constexpr int kHighestFd = 16;

std::string Taking(int pidfd, int fd) {
    const int taken = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (taken >= 0) {
        ::close(taken);
        return "taken";
    }
    return errno == EPERM ? "EPERM" : errno == EBADF ? "EBADF" : std::strerror(errno);
}

// The descriptors of a process that are sockets; needs root once the process is not dumpable.
std::vector<int> SocketFds(pid_t pid) {
    std::vector<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) {
            sockets.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return sockets;
}

class ProberTheftTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = RootMissing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }

    void InSandbox(const SandboxOptions& options, const std::function<void()>& body) {
        const std::string failure = RunInSandbox(options, body);
        ASSERT_TRUE(failure.empty()) << failure;
    }
};

// A parent with cap_net_raw hands it to the prober as an ambient capability: the prober gains nothing
// at exec, so the kernel would leave it dumpable, open to every process of the user.
TEST_F(ProberTheftTest, ItsParentGetsEpermTakingAnyOfItsDescriptors) {
    std::string result;
    InSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_PROBER, false);
        ASSERT_FALSE(copy.empty()) << "cannot copy the prober to a tmpfs";
        result = AsNobody(
            [&] {
                ProberProcess prober{copy, false};
                if (!prober.Ready() || !prober.Send("127.0.0.1 5000\n")) {
                    return std::string{"not ready"};
                }
                const std::string answer = prober.Answer().value_or("none");
                const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, prober.pid(), 0));
                if (pidfd < 0) {
                    return std::string{"no pidfd: "} + std::strerror(errno);
                }
                std::string outcomes = "EPERM";
                for (int fd = 0; fd <= kHighestFd; ++fd) {
                    if (const std::string outcome = Taking(pidfd, fd); outcome != "EPERM") {
                        outcomes = "fd " + std::to_string(fd) + ' ' + outcome;
                        break;
                    }
                }
                ::close(pidfd);
                return (answer != "-1" && answer != "none" ? "answered " : "no answer ") + outcomes + ' ' +
                       StatusLine(prober.pid(), "Seccomp");
            },
            NetRaw::kAmbient);
    });
    EXPECT_EQ(result, "answered EPERM Seccomp:\t2");
}

TEST_F(ProberTheftTest, RootTakesItsSocketsButCannotDetachOrReplaceTheirFilters) {
    std::vector<std::string> outcomes;
    InSandbox({}, [&] {
        ProberProcess prober{QUORVEL_PROBER, false};
        ASSERT_TRUE(prober.Ready());
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, prober.pid(), 0));
        ASSERT_GE(pidfd, 0) << std::strerror(errno);
        for (const int fd : SocketFds(prober.pid())) {
            const int taken = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
            if (taken < 0) {
                outcomes.push_back(std::string{"cannot take: "} + std::strerror(errno));
                continue;
            }
            int type = 0;
            socklen_t size = sizeof type;
            (void)::getsockopt(taken, SOL_SOCKET, SO_TYPE, &type, &size);
            const int unused = 0;
            const bool detached = ::setsockopt(taken, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0;
            const int detachError = errno;
            sock_filter acceptAll = BPF_STMT(BPF_RET | BPF_K, 0xFFFF);
            const sock_fprog program{1, &acceptAll};
            const bool replaced = ::setsockopt(taken, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
            const int replaceError = errno;
            outcomes.push_back(std::string{type == SOCK_RAW ? "raw" : "not raw"} + ", detach " +
                               (detached ? "done" : std::strerror(detachError)) + ", replace " +
                               (replaced ? "done" : std::strerror(replaceError)));
            ::close(taken);
        }
        ::close(pidfd);
    });
    const std::string locked = "raw, detach " + std::string{std::strerror(EPERM)} + ", replace " + std::strerror(EPERM);
    EXPECT_EQ(outcomes, (std::vector<std::string>{locked, locked})) << "one socket for each family";
}

}  // namespace
}  // namespace quorvel::test
