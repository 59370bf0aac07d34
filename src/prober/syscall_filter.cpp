#include "prober/syscall_filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace quorvel::prober {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
// No list of numbers for this architecture: the prober serves without a filter there.
constexpr std::uint32_t kArchitecture = 0;
#endif

// Calls that serving makes with any arguments. Numbers a platform lacks (poll on arm64) drop out.
constexpr std::initializer_list<long> kServing = {
    SYS_read, SYS_write, SYS_sendto, SYS_recvfrom, SYS_recvmsg, SYS_ppoll, SYS_close,
#ifdef SYS_poll
    SYS_poll,
#endif
    // Line buffers and the answer text come from malloc: the heap grows and shrinks.
    SYS_brk, SYS_munmap, SYS_madvise, SYS_mremap,
    // Clocks fall back from the vDSO to the call; futex is libc's locking, restart_syscall and
    // rt_sigreturn the kernel's own way back into an interrupted call.
    SYS_clock_gettime, SYS_futex, SYS_restart_syscall, SYS_rt_sigreturn, SYS_exit_group, SYS_exit};

// What the sanitizers' runtimes call while the prober serves: a report (it finds its own maps and
// symbols, then aborts); with AddressSanitizer, the leak check at exit, which lists the threads in
// /proc/self/task and stops them from a process of its own under ptrace that checks on its parent; and
// UndefinedBehaviorSanitizer's check of an object's dynamic type, which first makes sure the object's
// memory can be read by writing it into a pipe of its own.
constexpr std::initializer_list<long> kSanitizer = {
    SYS_pipe2,
    SYS_getpid,
    SYS_getppid,
    SYS_gettid,
    SYS_tgkill,
    SYS_kill,
    SYS_rt_sigprocmask,
    SYS_rt_sigaction,
    SYS_sigaltstack,
    SYS_openat,
    SYS_newfstatat,
    SYS_fstat,
    SYS_lseek,
    SYS_pread64,
    SYS_readlinkat,
    SYS_getdents64,
    SYS_mprotect,
    SYS_prctl,
    SYS_sched_yield,
    SYS_sched_getaffinity,
    SYS_clone,
    SYS_ptrace,
    SYS_wait4,
    SYS_prlimit64,
    SYS_getrusage,
    SYS_uname,
    SYS_nanosleep,
    SYS_clock_nanosleep,
    SYS_mmap,
#ifdef SYS_readlink
    SYS_readlink,
#endif
#ifdef SYS_getdents
    SYS_getdents,
#endif
#ifdef SYS_open
    SYS_open,
#endif
};

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;

// The low 32 bits of argument n, all that the int and unsigned int arguments we look at have.
constexpr std::uint32_t ArgumentLow(unsigned n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return offsetof(seccomp_data, args) + 8 * n;
#else
    return offsetof(seccomp_data, args) + 8 * n + 4;
#endif
}

class Program {
public:
    void Load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void Return(std::uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // The accumulator equal to value: take the next instruction, else skip `skip` instructions.
    void IfEqual(std::uint32_t value, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip));
    }
    // The accumulator equal to value: skip `skip` instructions, else take the next one.
    void UnlessEqual(std::uint32_t value, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, skip, 0));
    }
    void IfAtLeast(std::uint32_t value, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, 0, skip));
    }
    // Any of bits set in the accumulator: take the next instruction, else skip `skip` instructions.
    void IfAnyBit(std::uint32_t bits, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, skip));
    }

    // Lets call through when its argument equals value; any other use of call ends the process.
    // Leaves the accumulator holding the call number for every other call.
    void AllowOnlyWith(long call, unsigned argument, std::uint32_t value) {
        IfEqual(static_cast<std::uint32_t>(call), 4);
        Load(ArgumentLow(argument));
        IfEqual(value, 1);
        Return(kAllow);
        Return(kKill);
    }

    void Allow(long call) {
        IfEqual(static_cast<std::uint32_t>(call), 1);
        Return(kAllow);
    }

    [[nodiscard]] std::vector<sock_filter> Take() { return std::move(code_); }

private:
    std::vector<sock_filter> code_;
};

}  // namespace

bool BuiltWithSanitizer() {
#if defined(QUORVEL_SANITIZER) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

std::vector<sock_filter> ServingSyscallFilter(bool sanitizerCalls) {
    if (kArchitecture == 0) {
        return {};
    }
    Program program;
    // A call of another architecture (an i386 int 0x80 on x86-64) has numbers of its own: refused.
    program.Load(offsetof(seccomp_data, arch));
    program.UnlessEqual(kArchitecture, 1);
    program.Return(kKill);
    program.Load(offsetof(seccomp_data, nr));
#ifdef __x86_64__
    // x32 calls share the architecture value and differ only by this bit of the number.
    program.IfAtLeast(__X32_SYSCALL_BIT, 1);
    program.Return(kKill);
#endif
    for (const long call : kServing) {
        program.Allow(call);
    }
    // if_nametoindex: a datagram socket of the local family for one ioctl that reads an index.
    program.AllowOnlyWith(SYS_socket, 0, AF_UNIX);
    program.AllowOnlyWith(SYS_ioctl, 1, SIOCGIFINDEX);
    if (sanitizerCalls) {
        for (const long call : kSanitizer) {
            program.Allow(call);
        }
    } else {
        // malloc maps large blocks, never executable ones.
        program.IfEqual(static_cast<std::uint32_t>(SYS_mmap), 4);
        program.Load(ArgumentLow(2));
        program.IfAnyBit(PROT_EXEC, 1);
        program.Return(kKill);
        program.Return(kAllow);
    }
    program.Return(kKill);
    return program.Take();
}

bool InstallServingSyscallFilter() {
    std::vector<sock_filter> code = ServingSyscallFilter(BuiltWithSanitizer());
    if (code.empty()) {
        return true;
    }
    const sock_fprog filter{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

}  // namespace quorvel::prober
