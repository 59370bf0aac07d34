#include "platform/icmp_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "prober/round_trip.h"
#include "scripted_socket_trial.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using icmp::SocketKind;

TEST(WholeMilliseconds, RoundsDownAndStaysInRange) {
    const struct {
        std::chrono::nanoseconds elapsed;
        std::int32_t ms;
    } rows[] = {
        {0ns, 0},
        {1ns, 0},
        {999'999ns, 0},  // a reply within the first millisecond
        {1ms, 1},
        {1'999'999ns, 1},
        {1'500us, 1},
        {299'999'999ns, 299},
        {std::chrono::milliseconds{INT32_MAX}, INT32_MAX},
        {std::chrono::milliseconds{INT32_MAX} + 999'999ns, INT32_MAX},
        {std::chrono::milliseconds{INT32_MAX} + 1ms, INT32_MAX},
        {std::chrono::nanoseconds::max(), INT32_MAX},
        {-1ns, 0},  // the clock went back
        {-1ms, 0},
        {-5'000'001ns, 0},
        {std::chrono::nanoseconds::min(), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.elapsed.count()) + " ns");
        EXPECT_EQ(prober::WholeMilliseconds(row.elapsed), row.ms);
    }
}

TEST(KindChoice, RefusalsOfPermissionAreAskedAgainOnlyAfterAStartClick) {
    constexpr auto kDatagram = SocketKind::kDatagram;
    constexpr auto kRaw = SocketKind::kRaw;
    const struct {
        const char* note;
        std::deque<int> answers;  // datagram first, then raw
        std::optional<SocketKind> kind;
        bool permissionRefused;
        bool askedAtTheNextProbe;
        bool askedAfterAStartClick;
    } rows[] = {
        {"datagram sockets allowed", {0}, kDatagram, false, false, false},
        {"only raw sockets allowed", {EACCES, 0}, kRaw, false, false, false},
        {"raw sockets where the kernel has no datagram kind", {EPROTONOSUPPORT, 0}, kRaw, false, false, false},
        {"neither allowed", {EACCES, EPERM}, std::nullopt, true, false, true},
        {"no datagram kind, raw not allowed", {EPROTONOSUPPORT, EPERM}, std::nullopt, true, false, true},
        {"datagram not allowed, no raw kind", {EACCES, EAFNOSUPPORT}, std::nullopt, true, false, true},
        {"no ICMP sockets at all", {EAFNOSUPPORT, ESOCKTNOSUPPORT}, std::nullopt, false, false, false},
        {"out of descriptors", {EMFILE}, std::nullopt, false, true, true},
        {"system out of files", {ENFILE}, std::nullopt, false, true, true},
        {"out of buffers", {ENOBUFS}, std::nullopt, false, true, true},
        {"out of memory", {ENOMEM}, std::nullopt, false, true, true},
        {"datagram refused, raw out of descriptors", {EACCES, EMFILE}, std::nullopt, false, true, true},
        {"an error not known to last", {EIO}, std::nullopt, false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        for (const bool startClick : {false, true}) {
            SCOPED_TRACE(startClick ? "after a Start click" : "at the next probe");
            ScriptedSocketTrial system{row.answers, {}};
            icmp::KindChoice choice{system.Trial()};
            // While nothing is decided every question asks the system, so each pass asks one: a probe
            // asks for the kind, a poll's first step whether permission is refused.
            if (startClick) {
                EXPECT_EQ(choice.PermissionRefused(), row.permissionRefused);
            } else {
                EXPECT_EQ(choice.Kind(), row.kind);
            }
            EXPECT_TRUE(system.answers.empty()) << "the script was not played to its end";

            const std::size_t askedBefore = system.asked.size();
            system.answers = {0};  // from now on the system lets us have the datagram kind
            if (startClick) {
                choice.AskAgain();
            }
            const std::optional<SocketKind> kind = choice.Kind();
            const bool asked = system.asked.size() > askedBefore;
            EXPECT_EQ(asked, startClick ? row.askedAfterAStartClick : row.askedAtTheNextProbe);
            EXPECT_EQ(kind, asked ? std::optional{kDatagram} : row.kind);
        }
    }
}

// Prints this process's identifier; IdentifierTest runs it in fresh processes. Nothing to check here.
TEST(IcmpIdentifierChild, DISABLED_Print) {
    std::cout << "\nidentifier " << icmp::ProcessIdentifier() << " pid " << ::getpid() << "\n";
}

struct ChildReport {
    int identifier = -1;
    int pid = -1;
};

// Runs the test program's DISABLED_Print as PID 1 of a PID namespace of its own, or nothing where this
// process may not make one (not root).
std::optional<ChildReport> IdentifierOfAFreshProcessAsPid1(const std::string& program) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const char* const argv[] = {program.c_str(), "--gtest_filter=IcmpIdentifierChild.DISABLED_Print",
                                "--gtest_also_run_disabled_tests", nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // The namespace holds the children made after unshare, so the first of them is its PID 1.
        if (::unshare(CLONE_NEWPID) != 0) {
            ::_exit(3);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::execv(program.c_str(), const_cast<char* const*>(argv));
            ::_exit(4);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
    }
    ::close(output[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    ::close(output[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 3) {
        return std::nullopt;
    }
    ChildReport report;
    const std::size_t at = text.find("\nidentifier ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "\nidentifier %d pid %d", &report.identifier, &report.pid) != 2) {
        ADD_FAILURE() << "the child printed no identifier:\n" << text;
    }
    return report;
}

// Two copies of the program in different PID namespaces over one network have the same PID; their
// identifiers must still differ, or each takes the other's replies. Four processes that are all PID 1
// drawing the same identifier by chance happens once in 2^48 runs.
TEST(IcmpIdentifier, DiffersBetweenProcessesWithTheSamePid) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::set<int> identifiers;
    for (int i = 0; i < 4; ++i) {
        const std::optional<ChildReport> report = IdentifierOfAFreshProcessAsPid1(program);
        if (!report) {
            GTEST_SKIP() << "cannot make a PID namespace (needs root)";
        }
        ASSERT_EQ(report->pid, 1);
        ASSERT_GE(report->identifier, 0);
        identifiers.insert(report->identifier);
    }
    EXPECT_GT(identifiers.size(), 1u) << "every process drew identifier " << *identifiers.begin();
}

}  // namespace
}  // namespace quorvel::test
