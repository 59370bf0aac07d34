// The prober's system call filter, installed in a child of the test that then makes one call: the
// calls serving needs go through, anything else ends the child with SIGSYS.

#include "prober/syscall_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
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
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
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

#if defined(__x86_64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kForeignArchitectures[] = {AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64};
#elif defined(__aarch64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kForeignArchitectures[] = {AUDIT_ARCH_ARM, AUDIT_ARCH_X86_64};
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// Runs a seccomp program on data the way the kernel does, for the instructions such a filter is made
// of; nothing for a program the kernel would refuse or an instruction this does not know.
std::optional<std::uint32_t> Evaluate(const std::vector<sock_filter>& code, const seccomp_data& data) {
    std::array<std::byte, sizeof data> bytes;
    std::memcpy(bytes.data(), &data, sizeof data);
    std::uint32_t accumulator = 0;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter& instruction = code[pc];
        const auto jump = [&](bool taken) { pc += taken ? instruction.jt : instruction.jf; };
        switch (instruction.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                // seccomp loads whole aligned words of seccomp_data, in the machine's byte order.
                if (instruction.k % 4 != 0 || instruction.k + 4 > sizeof data) {
                    return std::nullopt;
                }
                std::memcpy(&accumulator, &bytes[instruction.k], sizeof accumulator);
                break;
            case BPF_JMP | BPF_JA:
                pc += instruction.k;
                break;
            case BPF_JMP | BPF_JEQ | BPF_K:
                jump(accumulator == instruction.k);
                break;
            case BPF_JMP | BPF_JGE | BPF_K:
                jump(accumulator >= instruction.k);
                break;
            case BPF_JMP | BPF_JGT | BPF_K:
                jump(accumulator > instruction.k);
                break;
            case BPF_JMP | BPF_JSET | BPF_K:
                jump((accumulator & instruction.k) != 0);
                break;
            case BPF_RET | BPF_K:
                return instruction.k;
            default:
                ADD_FAILURE() << "instruction " << instruction.code << " at " << pc << " is unknown here";
                return std::nullopt;
        }
    }
    return std::nullopt;  // ran off the end, which the kernel refuses to load
}

seccomp_data MadeUpCall(std::uint32_t architecture, const Call& call) {
    seccomp_data data{};
    data.nr = static_cast<int>(call.number);
    data.arch = architecture;
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        data.args[i] = static_cast<std::uint64_t>(call.arguments[i]);
    }
    return data;
}

// The program itself, on made-up calls: where the kernel refuses a foreign entry before any filter
// sees it (some refuse the i386 entry to 64-bit code), a child cannot show that the filter would.
// Every call of the table, under this build's architecture and under foreign ones, whose numbers
// mean other calls (i386's 47 is getgid, x86-64's recvmsg): only the architecture can refuse them.
TEST(SyscallFilterProgram, DecidesMadeUpCallsByArchitectureNumberAndArguments) {
    for (const bool sanitizerCalls : {false, true}) {
        const std::vector<sock_filter> code = prober::ServingSyscallFilter(sanitizerCalls);
        SCOPED_TRACE(sanitizerCalls ? "with the sanitizer's calls" : "as released");
        for (const Call& call : kCalls) {
            SCOPED_TRACE(call.what);
            const bool allowed = call.allowed || (sanitizerCalls && call.sanitizerUses);
            EXPECT_EQ(Evaluate(code, MadeUpCall(kOwnArchitecture, call)),
                      allowed ? SECCOMP_RET_ALLOW : SECCOMP_RET_KILL_PROCESS);
            for (const std::uint32_t foreign : kForeignArchitectures) {
                std::ostringstream architecture;
                architecture << "architecture 0x" << std::hex << foreign;
                SCOPED_TRACE(architecture.str());
                EXPECT_EQ(Evaluate(code, MadeUpCall(foreign, call)), SECCOMP_RET_KILL_PROCESS);
            }
        }
    }
}
#endif

#ifdef __x86_64__
// getgid through the i386 entry, whose 47 x86-64 numbers recvmsg, a call the filter allows: a filter
// that read the number without its architecture would let it through. How a child that makes it
// ended: "returned", "SIGSYS", "SIGSEGV" (the kernel refused the entry itself) or what else happened.
std::string I386EntryOutcome(bool filtered) {
    const std::vector<sock_filter>& code = Filter();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A sanitizer's handler would turn the kernel's refusal into calls of its own, which the filter
        // ends with SIGSYS, or into an exit code.
        (void)::signal(SIGSEGV, SIG_DFL);
        if (filtered) {
            InstallInChild(code);
        }
        long result = 47;
        // The i386 entry leaves r8-r11 of a 64-bit caller changed. Nothing but the exit after it: any
        // other call would meet the filter by its own number.
        asm volatile("int $0x80" : "+a"(result) : : "r8", "r9", "r10", "r11", "memory");
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return "no child";
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "returned" : "no filter installed";
    }
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSYS || WTERMSIG(status) == SIGSEGV)) {
        return WTERMSIG(status) == SIGSYS ? "SIGSYS" : "SIGSEGV";
    }
    return "status " + std::to_string(status);
}

// The i386 entry has numbers of its own, which a list of x86-64 numbers must never be read against.
// Some kernels refuse the entry to 64-bit code outright (a general protection fault, SIGSEGV) before
// any filter sees the call; a child without the filter tells which kind this one is, and the test
// says which it saw.
TEST(SyscallFilter, RefusesTheI386Entry) {
    const std::string unfiltered = I386EntryOutcome(false);
    const std::string filtered = I386EntryOutcome(true);
    if (unfiltered == "SIGSEGV") {
        RecordProperty("i386_entry", "refused by the kernel");
        std::cout << "[     NOTE ] this kernel refuses the i386 entry itself; the filter's own check of the "
                     "architecture is SyscallFilterProgram's\n";
        EXPECT_EQ(filtered, "SIGSEGV");
        return;
    }
    ASSERT_EQ(unfiltered, "returned") << "getgid through the i386 entry, without the filter";
    RecordProperty("i386_entry", "served by the kernel, refused by the filter");
    EXPECT_EQ(filtered, "SIGSYS") << "a call through the i386 entry was served under the filter";
}
#endif

}  // namespace
}  // namespace quorvel::test
