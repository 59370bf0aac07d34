#pragma once

#include <cstdint>
#include <functional>

namespace quorvel {

using ExitRoutine = void (*)();
using LastGuiWork = void (*)();

// Records the calling thread as the GUI thread and how to hand work to it. Called once at start-up.
void RecordGuiThread(std::function<void(std::function<void()>)> postToGuiThread);
[[nodiscard]] bool OnGuiThread();

// Adding a routine that is already listed changes nothing.
void AddExitRoutine(ExitRoutine routine);
// Calls each listed routine once, in the order added; later calls do nothing.
void RunExitRoutines();

void SetStartupComplete();
[[nodiscard]] bool StartupComplete();

// Set once EndProgram begins: from then on no window event reaches a handler.
[[nodiscard]] bool Ending();

// Work for the GUI thread at the very end, before the exit routines, while the display is still
// there (handing the clipboard over). EndProgram runs it; an end through exit() does not.
void SetLastGuiWork(LastGuiWork work);

// Runs the last GUI work and the exit routines and ends the process with exitCode, without running
// global destructors: poll workers are never joined and may still be probing. From another thread the
// work is handed to the GUI thread and the caller waits for the process to end.
[[noreturn]] void EndProgram(std::int32_t exitCode);

// Makes a call of exit() from anywhere else end the process the way EndProgram does, with exit()'s
// status: Qt's X11 layer calls exit(1) when the display goes away, and the destructors of statics
// would then run under the poll workers. Handlers run in reverse order of registration, so call this
// late in start-up: everything registered before it is never torn down. The calling thread's
// thread_local objects are destroyed before it, which is why no exit routine may use any.
void TakeOverExit();

// The program's exit routine: releases the server list (ServerListText).
void ProgramExit();

}  // namespace quorvel
