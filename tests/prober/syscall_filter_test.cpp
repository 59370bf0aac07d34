// The prober's system call filter, installed in a child of the test that then makes one call: the
// calls serving needs go through, anything else ends the child with SIGSYS.

#include "prober/syscall_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

struct Call {
    const char* what;
    long number;
    std::array<long, 6> arguments;
    bool allowed;
    // A sanitizer's runtime makes this call itself, so that its build lets it through.
    bool sanitizerUses = false;
};

// The filter as the prober has it in this build; made before the fork, as the child of a process that
// may have threads makes nothing but system calls.
const std::vector<sock_filter>& Filter() {
    static const std::vector<sock_filter> code = prober::ServingSyscallFilter(prober::BuiltWithSanitizer());
    return code;
}

// In the child: installs Filter(), or ends with exit code 3.
void InstallInChild(const std::vector<sock_filter>& code) {
    const sock_fprog filter{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
        ::_exit(3);
    }
}

// How a child that installed the filter and then made the call ended: "returned" or "SIGSYS", or
// what else happened.
std::string Outcome(const Call& call) {
    const std::vector<sock_filter>& code = Filter();
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstallInChild(code);
        const std::array<long, 6>& a = call.arguments;
        (void)::syscall(call.number, a[0], a[1], a[2], a[3], a[4], a[5]);
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return "no child";
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "returned" : "no filter installed";
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? "SIGSYS" : "signal " + std::to_string(WTERMSIG(status));
}

// Names the case in test listings instead of its bytes.
void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what;
}

class SyscallFilterTest : public ::testing::TestWithParam<Call> {};

TEST_P(SyscallFilterTest, LetsThroughOnlyWhatServingNeeds) {
    const Call& call = GetParam();
    if (call.sanitizerUses && prober::BuiltWithSanitizer()) {
        GTEST_SKIP() << "the sanitizer's runtime makes this call, and its build lets it through";
    }
    EXPECT_EQ(Outcome(call), call.allowed ? "returned" : "SIGSYS");
}

constexpr long kReadWrite = PROT_READ | PROT_WRITE;
const timespec kNoWait{};
constexpr long kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS;

const Call kCalls[] = {
    // What serving does, with arguments the kernel refuses where they would change anything.
    Call{"read", SYS_read, {-1, 0, 0}, true}, Call{"write", SYS_write, {-1, 0, 0}, true},
    Call{"sendto", SYS_sendto, {-1, 0, 0, 0, 0, 0}, true}, Call{"recvmsg", SYS_recvmsg, {-1, 0, 0}, true},
    Call{"recvfrom", SYS_recvfrom, {-1, 0, 0, 0, 0, 0}, true},
    Call{"ppoll", SYS_ppoll, {0, 0, reinterpret_cast<long>(&kNoWait), 0, 8}, true},
    Call{"close", SYS_close, {-1}, true},
    Call{"if_nametoindex's socket", SYS_socket, {AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0}, true},
    Call{"if_nametoindex's ioctl", SYS_ioctl, {-1, SIOCGIFINDEX, 0}, true},
    Call{"malloc's mmap", SYS_mmap, {0, 4096, kReadWrite, kAnonymous, -1, 0}, true},
    Call{"munmap", SYS_munmap, {0, 0}, true},
    // What a request that took over the prober would want.
    Call{"a raw IPv4 socket", SYS_socket, {AF_INET, SOCK_RAW, IPPROTO_ICMP}, false},
    Call{"a packet socket", SYS_socket, {AF_PACKET, SOCK_RAW, 0}, false},
    Call{"another ioctl", SYS_ioctl, {-1, FIONREAD, 0}, false},
    Call{"executable memory", SYS_mmap, {0, 4096, kReadWrite | PROT_EXEC, kAnonymous, -1, 0}, false, true},
    Call{"mprotect", SYS_mprotect, {0, 0, PROT_READ | PROT_EXEC}, false, true},
    Call{"IP_HDRINCL", SYS_setsockopt, {-1, IPPROTO_IP, IP_HDRINCL, 0, 0}, false},
    Call{"sendmsg", SYS_sendmsg, {-1, 0, 0}, false}, Call{"connect", SYS_connect, {-1, 0, 0}, false},
    Call{"openat", SYS_openat, {AT_FDCWD, 0, O_RDONLY}, false, true}, Call{"execve", SYS_execve, {0, 0, 0}, false},
    Call{"getpid", SYS_getpid, {}, false, true}, Call{"ptrace", SYS_ptrace, {}, false, true},
#ifdef __x86_64__
    // x32 numbers reach the same kernel code under the same architecture value.
    Call{"read with the x32 bit", __X32_SYSCALL_BIT | SYS_read, {-1, 0, 0}, false},
    Call{"socket with the x32 bit", __X32_SYSCALL_BIT | SYS_socket, {AF_INET, SOCK_RAW, IPPROTO_ICMP}, false}
#endif
};

INSTANTIATE_TEST_SUITE_P(Calls, SyscallFilterTest, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                             std::string name;
                             for (const char c : std::string{info.param.what}) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

#ifdef __x86_64__
// The i386 entry has numbers of its own (20 is getpid there), which a list of x86-64 numbers must
// never be read against.
TEST(SyscallFilter, RefusesTheI386Entry) {
    const std::vector<sock_filter>& code = Filter();
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstallInChild(code);
        long result = 20;
        asm volatile("int $0x80" : "+a"(result) : : "memory");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
}
#endif

}  // namespace
}  // namespace quorvel::test
