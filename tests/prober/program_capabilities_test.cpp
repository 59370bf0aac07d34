// The program with a capability on its file, as someone might set it to let it ping: it must hold
// nothing once it runs, in any thread, since Qt loads plugins and styles the user names.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

// Starts program as nobody on Qt's offscreen platform, with nothing else in its environment.
pid_t StartAsNobody(const std::string& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here: this is a copy of a process with threads.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(126);
        }
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        char* const environment[] = {const_cast<char*>("QT_QPA_PLATFORM=offscreen"), nullptr};
        ::execve(program.c_str(), arguments, environment);
        ::_exit(127);
    }
    return pid;
}

// The capability lines of every thread's status, one string per thread.
std::vector<std::string> ThreadCapabilities(pid_t pid) {
    std::vector<std::string> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status{task.path() / "status"};
        std::string sets;
        std::string line;
        while (std::getline(status, line)) {
            for (const char* field : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
                if (line.starts_with(field)) {
                    sets += line + ' ';
                }
            }
        }
        threads.push_back(sets);
    }
    return threads;
}

TEST(ProgramCapabilities, ACopyWithCapNetRawHoldsNothingInAnyThreadOnceItRuns) {
    if (const std::string missing = RootMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    std::vector<std::string> threads;
    bool ranOn = false;
    const std::string failure = RunInSandbox({.privateMounts = true}, [&] {
        const std::string copy = PrivateCopy(QUORVEL_BINARY, true);
        ASSERT_FALSE(copy.empty()) << "cannot copy the program to a tmpfs and set its capability";
        const pid_t pid = StartAsNobody(copy);
        ASSERT_GT(pid, 0);
        // Long enough for Qt to start its threads and for the update check, which finds no service
        // in the namespace, to have run.
        std::this_thread::sleep_for(3s);
        threads = ThreadCapabilities(pid);
        int status = 0;
        ranOn = ::waitpid(pid, &status, WNOHANG) == 0;
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(ranOn) << "the program ended early";
    ASSERT_FALSE(threads.empty());
    const std::string none =
        "CapInh:\t0000000000000000 CapPrm:\t0000000000000000 CapEff:\t0000000000000000 CapAmb:\t0000000000000000 ";
    for (const std::string& sets : threads) {
        EXPECT_EQ(sets, none);
    }
}

}  // namespace
}  // namespace quorvel::test
