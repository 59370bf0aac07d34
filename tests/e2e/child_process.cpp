/*
 * Starts a program in a forked child with its own working directory, an environment built from the
 * inherited one plus overrides, and the given arguments, then follows it by its pid. Running asks
 * waitpid without blocking and, once the child is reaped, keeps its exit code or the signal that
 * ended it. WaitForExit calls Running every 5 ms until its deadline, and the destructor kills and
 * reaps only a child that Running has not already reaped, so no pid is waited for twice.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <thread>

extern char** environ;

namespace quorvel::test {

ChildProcess::ChildProcess(const std::string& program, const std::string& workingDirectory,
                           const std::vector<std::string>& extraEnvironment,
                           const std::vector<std::string>& arguments) {
    // The extra entries replace inherited ones of the same name.
    std::vector<std::string> environment = extraEnvironment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view inherited(*entry);
        // The name keeps its '=', so "PATH=/bin" yields "PATH=" and an extra "PATHX=1" does not
        // replace it. An entry without '=' makes find return npos, npos + 1 is 0, and the empty
        // name matches every extra entry.
        const auto name = inherited.substr(0, inherited.find('=') + 1);
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                          [&](const std::string& extra) { return extra.starts_with(name); });
        if (!replaced) {
            environment.emplace_back(inherited);
        }
    }
    // argv and envp point into environment and words, which stay alive through the fork;
    // everything is built beforehand, so the child only calls chdir, execve and _exit.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // The child exits with 126 when it cannot enter the working directory and with 127 when execve
    // fails. A failed fork leaves pid_ negative, and every member then treats the process as never
    // started.
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Running() {
    if (reaped_ || pid_ <= 0) {
        return false;
    }
    int status = 0;
    // waitpid returns 0 while the child still runs and -1 on error; both count as running.
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return true;
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        signal_ = WTERMSIG(status);
    }
    return false;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, or one that never started, has no exit code to give.
    if (signal_ != 0 || pid_ <= 0) {
        return std::nullopt;
    }
    return exitCode_;
}

}  // namespace quorvel::test
