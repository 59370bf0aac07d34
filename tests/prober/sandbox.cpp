/*
 * Builds the isolated places the prober tests run in. RunInSandbox starts a thread that unshares a
 * network namespace, and a mount namespace if asked, brings up loopback and a veth link with
 * default routes, then runs the test body on that thread. Helpers called from the body mount a
 * private tmpfs over /tmp for copies and scripts, bind private name files, and read that
 * namespace's ICMP echo counters. ProberProcess forks a child wired to two pipes and splits its
 * output into lines. AsNobody forks a child that drops to kNobody, optionally keeping CAP_NET_RAW,
 * and returns body's string over a pipe.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it must run straight after the failing call, before anything else
// can change errno.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Runs a command found on PATH and waits for it; its output goes to the test's.
bool Run(std::vector<std::string> command) {
    std::vector<char*> arguments;
    for (std::string& argument : command) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for the first word and passes this process's environment; a
    // nonzero result means no child exists, so there is nothing to wait for.
    if (::posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // Waits again only when a signal interrupted the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by a signal, or one that exits nonzero, counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteFile(const char* path, const std::string& value) {
    // Without O_CREAT or O_TRUNC the file must already exist, as /proc/sys entries do.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A single write call; a short write counts as failure.
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return written;
}

std::string SetUpNetwork(bool pingSockets) {
    // The order matters: links must exist and be up before they get addresses, and addresses must
    // exist before routes through them. nodad skips duplicate address detection, so the IPv6
    // address is usable at once.
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"},
        {"ip", "link", "set", "qv0", "up"},
        {"ip", "link", "set", "qv1", "up"},
        {"ip", "addr", "add", "192.0.2.1/24", "dev", "qv0"},
        {"ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "qv0", "nodad"},
        {"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "qv0"},
        {"ip", "-6", "route", "add", "default", "via", "2001:db8::fe", "dev", "qv0"},
    };
    for (const std::vector<std::string>& command : commands) {
        if (!Run(command)) {
            std::string text;
            for (const std::string& word : command) {
                text += word + ' ';
            }
            // For example, a failed "lo up" gives "cannot set up the test network: ip link set lo
            // up failed", since each word is followed by a space.
            return "cannot set up the test network: " + text + "failed";
        }
    }
    // "0 2147483647" covers every gid; "1 0" has its low end above its high end, so it is an empty
    // range and no group may open ICMP datagram sockets.
    if (!WriteFile("/proc/sys/net/ipv4/ping_group_range", pingSockets ? "0 2147483647" : "1 0")) {
        return ErrnoText("cannot set who may have ICMP datagram sockets");
    }
    return {};
}

// Returns -1 when the file cannot be read or the field is absent. In snmp a table is two lines
// with the same prefix: names, then values, paired by position. "Icmp: InMsgs OutEchos" followed
// by "Icmp: 3 7" gives 7 for OutEchos. The trailing colon keeps "IcmpMsg:" lines from matching
// "Icmp".
std::int64_t Counter(const char* path, const std::string& table, const std::string& field) {
    std::ifstream file{path};
    std::string names;
    std::string line;
    while (std::getline(file, line)) {
        // An empty table selects the snmp6 layout.
        if (table.empty()) {
            // snmp6: one "name value" a line
            std::istringstream words{line};
            std::string name;
            std::int64_t value = -1;
            if (words >> name >> value && name == field) {
                return value;
            }
        } else if (line.starts_with(table + ":")) {
            // The first matching line holds the names; the next matching line holds the values.
            if (names.empty()) {
                names = line;
                continue;
            }
            std::istringstream nameWords{names};
            std::istringstream valueWords{line};
            std::string name;
            std::string value;
            while (nameWords >> name && valueWords >> value) {
                if (name == field) {
                    // stoll throws if the paired word is not a number.
                    return std::stoll(value);
                }
            }
        }
    }
    return -1;
}

// Puts a file with these contents over target, in this mount namespace only. The file itself is unlinked
// at once: the mount keeps it, and nothing is left behind on the machine.
bool BindPrivateFile(const char* target, const std::string& contents) {
    // mkstemp rewrites the trailing XXXXXX in place, so the path must be a writable buffer ending
    // in those six characters.
    std::string path = std::filesystem::temp_directory_path() / "quorvel-file-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file as 0600; 0644 lets processes that dropped to nobody read the bound
    // file.
    const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()) &&
                         ::fchmod(fd, 0644) == 0;
    ::close(fd);
    // The bind is tried only after a full write. The temporary name is unlinked whether or not the
    // mount worked.
    const bool mounted = written && ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path.c_str());
    return mounted;
}

}  // namespace

// Checks the effective uid only.
std::string RootMissing() {
    if (::geteuid() != 0) {
        return "this test makes network and mount namespaces and needs root; run it as root (e.g. sudo ctest -L "
               "prober)";
    }
    return {};
}

// The worker writes failure and this thread reads it only after join, so the two never touch it at
// once.
std::string RunInSandbox(const SandboxOptions& options, const std::function<void()>& body) {
    std::string failure;
    std::thread worker([&] {
        // Namespaces belong to the thread that unshares them and are inherited by what it starts.
        const int flags = CLONE_NEWNET | (options.privateMounts ? CLONE_NEWNS : 0);
        if (::unshare(flags) != 0) {
            failure = ErrnoText("cannot make the test's namespaces");
            return;
        }
        // Marking every mount under / private keeps mounts made in this namespace from propagating
        // to the machine's namespace.
        if (options.privateMounts && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure = ErrnoText("cannot make the test's mounts private");
            return;
        }
        // The ip commands are spawned from this thread, so they act on its namespace. The body
        // runs only when setup succeeded.
        failure = SetUpNetwork(options.pingSockets);
        if (failure.empty()) {
            body();
        }
    });
    worker.join();
    return failure;
}

// Going through /proc/thread-self gives the calling thread's namespace, so call this from the
// sandbox thread. A field stays -1 when its counter was not found.
EchoCounters ReadEchoCounters() {
    // /proc/net follows the process's first thread, which stays in the machine's namespace.
    return {Counter("/proc/thread-self/net/snmp", "Icmp", "OutEchos"),
            Counter("/proc/thread-self/net/snmp6", "", "Icmp6OutEchos")};
}

bool WaitForEchoBeyond(const EchoCounters& before) {
    // Polls every 5 ms for up to 20 seconds. A rise in either family is enough.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds{20};
    while (Clock::now() < giveUp) {
        const EchoCounters now = ReadEchoCounters();
        if (now.v4 > before.v4 || now.v6 > before.v6) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return false;
}

namespace {

// A fresh tmpfs over /tmp, seen only inside this mount namespace and gone with it: the clone the tests
// run from may lie where nobody cannot go, or on a file system without capabilities. Room for the
// program with its debugging information; a tmpfs takes memory only for what it holds.
bool PrivateTmp() {
    return ::mount("tmpfs", "/tmp", "tmpfs", MS_NODEV, "mode=0755,size=512m") == 0;
}

std::string WritePrivateFile(const std::string& name, const std::string& bytes) {
    const std::string path = "/tmp/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the size is checked.
    std::ofstream(path, std::ios::binary) << bytes;
    std::error_code error;
    // Comparing sizes catches a short write. 0755 lets nobody execute the file.
    if (std::filesystem::file_size(path, error) != bytes.size() || error || ::chmod(path.c_str(), 0755) != 0) {
        return {};
    }
    return path;
}

}  // namespace

std::string PrivateCopy(const std::string& executable, bool withCapability) {
    // Read first: the build it comes from may lie under /tmp itself and vanish under the mount.
    std::ifstream source(executable, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    // Reading happens before the mount, and an empty or unreadable file counts as failure.
    if (!source || bytes.empty() || !PrivateTmp()) {
        return {};
    }
    // Keeps the file name, so /build/bin/prober becomes /tmp/prober.
    const std::string copy = WritePrivateFile(std::filesystem::path(executable).filename(), bytes);
    // "+p" puts the capability in the permitted set only; the program must raise it into its
    // effective set itself.
    if (copy.empty() || (withCapability && !Run({"setcap", "cap_net_raw+p", copy}))) {
        return {};
    }
    return copy;
}

std::string PrivateScript(const std::string& name, const std::string& text) {
    // Each call mounts another tmpfs over /tmp, which hides whatever an earlier PrivateCopy or
    // PrivateScript wrote there.
    return PrivateTmp() ? WritePrivateFile(name, text) : std::string{};
}

bool PrivateHosts(const std::string& lines) {
    // Names the file lacks go to a name server on the namespace's loopback, where none listens: they
    // fail at once instead of after the resolver's timeouts, and no query leaves.
    return BindPrivateFile("/etc/hosts", lines) && BindPrivateFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
}

ProberProcess::ProberProcess(const std::string& path, bool asNobody) {
    std::array<int, 2> toProber{-1, -1};
    std::array<int, 2> fromProber{-1, -1};
    // With O_CLOEXEC, the pipe ends not duplicated onto stdin and stdout close at exec. dup2 gives
    // the new descriptors no close-on-exec flag, so those two survive.
    if (::pipe2(toProber.data(), O_CLOEXEC) != 0 || ::pipe2(fromProber.data(), O_CLOEXEC) != 0) {
        return;
    }
    // A failed fork returns -1 and takes the parent path, so pid() reports the failure.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here: this is a copy of a process with threads.
        if (::dup2(toProber[0], STDIN_FILENO) < 0 || ::dup2(fromProber[1], STDOUT_FILENO) < 0) {
            ::_exit(126);
        }
        // Groups, then gid, then uid: once the uid is dropped, the gid and groups can no longer be
        // changed.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(126);
        }
        char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
        char* const environment[] = {nullptr};
        ::execve(path.c_str(), arguments, environment);
        ::_exit(127);
    }
    ::close(toProber[0]);
    ::close(fromProber[1]);
    // The parent keeps the write end of the prober's input and the read end of its output.
    input_ = toProber[1];
    output_ = fromProber[0];
    pid_ = pid;
}

// Closing input first gives the prober end-of-file, so it can exit on its own within 5 seconds;
// only then is it killed and reaped.
ProberProcess::~ProberProcess() {
    CloseInput();
    if (output_ >= 0) {
        ::close(output_);
    }
    if (pid_ > 0 && !WaitForExit(std::chrono::seconds{5})) {
        ::kill(pid_, SIGKILL);
        (void)WaitForExit(std::chrono::seconds{60});
    }
}

bool ProberProcess::Send(const std::string& text) {
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ProberProcess::Answer(std::chrono::milliseconds bound) {
    const Clock::time_point giveUp = Clock::now() + bound;
    for (;;) {
        // Lines already buffered return without reading, so one read that brought several lines
        // serves several calls.
        if (const std::size_t newline = received_.find('\n'); newline != std::string::npos) {
            std::string line = received_.substr(0, newline);
            received_.erase(0, newline + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so the bound covers the whole call, not
        // each read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
        pollfd readable{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        std::array<char, 256> buffer;
        const ssize_t size = ::read(output_, buffer.data(), buffer.size());
        // Zero means the prober closed its output. A final line without a newline stays in
        // received_ and is never returned.
        if (size <= 0) {
            return std::nullopt;
        }
        received_.append(buffer.data(), static_cast<std::size_t>(size));
    }
}

void ProberProcess::CloseInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Returns the raw wait status, to decode with WIFEXITED and WEXITSTATUS. Setting pid_ to -1 after
// reaping makes later calls, and the destructor, skip the child.
std::optional<int> ProberProcess::WaitForExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const Clock::time_point giveUp = Clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return status;
        }
        // Zero means the child is still running.
        if (ended < 0 || Clock::now() >= giveUp) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

namespace {

bool BecomeNobody(NetRaw netRaw) {
    // KEEPCAPS keeps the permitted set across the change from uid 0. The effective set is cleared
    // anyway, so capset raises it again below.
    if (netRaw != NetRaw::kNone && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        return false;
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        return false;
    }
    if (netRaw == NetRaw::kNone) {
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    // With CAP_NET_RAW at 13, this is bit 1<<13 in word 0.
    const std::uint32_t bit = 1U << (CAP_NET_RAW % 32);
    // The sets start zeroed, so every other capability is dropped.
    sets[CAP_NET_RAW / 32].effective = sets[CAP_NET_RAW / 32].permitted = bit;
    if (netRaw == NetRaw::kAmbient) {
        // An ambient raise succeeds only for a capability that is both permitted and inheritable,
        // so this must precede the prctl below.
        sets[CAP_NET_RAW / 32].inheritable = bit;
    }
    if (::syscall(SYS_capset, &header, sets) != 0) {
        return false;
    }
    return netRaw != NetRaw::kAmbient || ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) == 0;
}

}  // namespace

// The parent reads until end-of-file, which comes only once the child's write end closes at _exit.
// That is why the parent closes its own copy first. Whatever body changes stays in the child.
std::string AsNobody(const std::function<std::string()>& body, NetRaw netRaw) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const std::string result = BecomeNobody(netRaw) ? body() : "cannot become nobody";
        (void)!::write(pipe[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string result;
    char buffer[256];
    ssize_t size = 0;
    while ((size = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
        result.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

// Returns only the first matching line, or empty when none matches or the process is gone. The
// colon keeps "Cap" from matching "CapEff".
std::string StatusLine(pid_t pid, const std::string& field) {
    std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return line;
        }
    }
    return {};
}

std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    // Each thread's children file lists only the children that thread forked. A prober started
    // from the sandbox thread appears under that thread, so every task is read.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list{task.path() / "children"};
        pid_t child = 0;
        while (list >> child) {
            children.push_back(child);
        }
    }
    return children;
}

}  // namespace quorvel::test
