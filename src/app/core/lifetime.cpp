/*
 * Holds the process-wide state for ending the program: the GUI thread and how to post work to it,
 * the exit routines, one last piece of GUI work and two flags. EndProgram called from any thread
 * is moved onto the GUI thread; there it sets the ending flag, runs the last GUI work, runs the
 * exit routines once, flushes stdio and calls _Exit. TakeOverExit sends exit() down the same path
 * through on_exit. Everything lives in one leaked LifetimeState behind one mutex; the two flags
 * are atomic so they can be read without it.
 */
#include "app/core/lifetime.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/server_list_text.h"

namespace quorvel {
namespace {

struct LifetimeState {
    std::mutex mutex;
    std::vector<ExitRoutine> exitRoutines;
    // Makes the exit routines run at most once, even when EndProgram and exit() both get there.
    bool exitRoutinesRan = false;
    std::thread::id guiThread;
    std::function<void(std::function<void()>)> postToGuiThread;
    LastGuiWork lastGuiWork = nullptr;
    std::atomic<bool> startupComplete{false};
    std::atomic<bool> ending{false};
};

// Never destroyed: the process ends without running global destructors while workers may still
// reach this state.
LifetimeState& State() {
    static auto* state = new LifetimeState;
    return *state;
}

[[noreturn]] void WaitForProcessEnd() {
    for (;;) {
        // pause returns after every signal that is caught, hence the loop.
        pause();
    }
}

[[noreturn]] void EndProcess(int exitCode) {
    RunExitRoutines();
    // _Exit does not flush stdio, so every open stream is flushed here first.
    std::fflush(nullptr);
    // _Exit, not exit: workers that were never joined may still run, and global destructors would
    // pull their state away.
    std::_Exit(exitCode);
}

void EndOnExit(int status, void*) {
    // Handlers see the end as they do under EndProgram; the last GUI work is not run on this path.
    State().ending = true;
    EndProcess(status);
}

}  // namespace

void RecordGuiThread(std::function<void(std::function<void()>)> postToGuiThread) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.guiThread = std::this_thread::get_id();
    state.postToGuiThread = std::move(postToGuiThread);
}

bool OnGuiThread() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.guiThread == std::this_thread::get_id();
}

void AddExitRoutine(ExitRoutine routine) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Routines are compared as function pointers, so adding the same function twice keeps one
    // entry.
    if (std::find(state.exitRoutines.begin(), state.exitRoutines.end(), routine) == state.exitRoutines.end()) {
        state.exitRoutines.push_back(routine);
    }
}

void RunExitRoutines() {
    auto& state = State();
    std::vector<ExitRoutine> routines;
    {
        std::lock_guard lock(state.mutex);
        if (state.exitRoutinesRan) {
            return;
        }
        state.exitRoutinesRan = true;
        // The copy is run outside the lock, so a routine may call OnGuiThread or AddExitRoutine
        // without blocking on this mutex.
        routines = state.exitRoutines;
    }
    for (ExitRoutine routine : routines) {
        routine();
    }
}

void SetStartupComplete() {
    State().startupComplete = true;
}
bool StartupComplete() {
    return State().startupComplete;
}
bool Ending() {
    return State().ending;
}

void SetLastGuiWork(LastGuiWork work) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.lastGuiWork = work;
}

void TakeOverExit() {
    ::on_exit(EndOnExit, nullptr);
}

void EndProgram(std::int32_t exitCode) {
    auto& state = State();
    if (!OnGuiThread()) {
        std::function<void(std::function<void()>)> post;
        {
            std::lock_guard lock(state.mutex);
            post = state.postToGuiThread;
        }
        if (post) {
            // The posted call re-enters EndProgram on the GUI thread, and this thread then waits
            // until the process ends.
            post([exitCode] { EndProgram(exitCode); });
            WaitForProcessEnd();
        }
        // No GUI thread was ever recorded: nobody else can end the process, so end it here.
    }
    state.ending = true;
    LastGuiWork lastGuiWork = nullptr;
    {
        std::lock_guard lock(state.mutex);
        // Exchanged for null under the lock, so the work runs at most once.
        lastGuiWork = std::exchange(state.lastGuiWork, nullptr);
    }
    if (lastGuiWork != nullptr) {
        lastGuiWork();
    }
    EndProcess(exitCode);
}

void ProgramExit() {
    ServerListText().Release();
}

}  // namespace quorvel
