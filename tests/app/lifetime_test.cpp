/*
 * Death tests, each run in a child process, check that exit routines run once in the order first
 * added, that EndProgram runs them and exits with its code, and that EndProgram called on a worker
 * has its routines run on the GUI thread while the worker never returns. The last two tests check
 * SharedText: a snapshot keeps its text after Replace and Release, and concurrent Replace and
 * Snapshot calls see only whole texts.
 */
#include "app/core/lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "monitor/shared_text.h"

namespace quorvel {
namespace {

// Exit routines print so that a death test can see that, and in which order, they ran.
void FirstRoutine() {
    std::fputs("first;", stderr);
}
void SecondRoutine() {
    std::fputs("second;", stderr);
}

TEST(ExitRoutines, RunOnceInTheOrderAddedAndADuplicateChangesNothing) {
    // The anchored pattern fails if the duplicate or the second run prints again; stderr is
    // flushed first because _Exit runs no exit handlers and flushes no streams.
    EXPECT_EXIT(
        {
            AddExitRoutine(FirstRoutine);
            AddExitRoutine(SecondRoutine);
            AddExitRoutine(FirstRoutine);
            RunExitRoutines();
            RunExitRoutines();
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^first;second;$");
}

TEST(EndProgram, RunsTheExitRoutinesAndEndsWithTheGivenCode) {
    EXPECT_EXIT(
        {
            RecordGuiThread({});
            AddExitRoutine(FirstRoutine);
            EndProgram(3);
        },
        testing::ExitedWithCode(3), "^first;$");
}

// A minimal event loop: work posted to the "GUI thread" runs there, one item after another.
class PostedWork {
public:
    void Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ready_.notify_one();
    }
    [[noreturn]] void RunForever() {
        for (;;) {
            std::unique_lock lock(mutex_);
            // The predicate covers both spurious wakeups and work posted before this thread began
            // waiting.
            ready_.wait(lock, [this] { return !queue_.empty(); });
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked before running, so work that posts more work does not block on mutex_.
            lock.unlock();
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

TEST(EndProgram, FromAWorkerIsCarriedOutOnTheGuiThreadWhileTheWorkerWaits) {
    // The pattern admits only the routine's line, so it must have run on the loop's thread and the
    // worker's line after EndProgram never printed.
    EXPECT_EXIT(
        {
            auto* loop = new PostedWork;
            RecordGuiThread([loop](std::function<void()> work) { loop->Post(std::move(work)); });
            AddExitRoutine([] {
                std::fputs(OnGuiThread() ? "on gui thread;" : "on worker;", stderr);
                std::fflush(stderr);
            });
            std::thread([] {
                EndProgram(5);
                std::fputs("worker returned;", stderr);  // must never happen
            }).detach();
            loop->RunForever();
        },
        testing::ExitedWithCode(5), "^on gui thread;$");
}

TEST(ServerListText, ASnapshotOutlivesReplacementAndRelease) {
    SharedText text;
    // Null before the first Replace, as again after Release.
    EXPECT_EQ(text.Snapshot(), nullptr);
    text.Replace("a=127.0.0.1");
    const auto kept = text.Snapshot();
    text.Replace("b=127.0.0.2");
    EXPECT_EQ(*kept, "a=127.0.0.1");
    EXPECT_EQ(*text.Snapshot(), "b=127.0.0.2");
    text.Release();
    EXPECT_EQ(text.Snapshot(), nullptr);
    EXPECT_EQ(*kept, "a=127.0.0.1");
}

TEST(ServerListText, ReplacementsAndReadsFromManyThreadsSeeWholeTexts) {
    SharedText text;
    const std::string first(4096, 'a');
    const std::string second(8192, 'b');
    text.Replace(first);
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // The two texts differ in letter and length, so a mixed or partial read would equal
            // neither.
            text.Replace(i % 2 ? first : second);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const auto seen = text.Snapshot();
            // Once set, torn stays true; a null snapshot also counts, since Replace ran before
            // either thread.
            torn = torn || !(seen && (*seen == first || *seen == second));
        }
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace quorvel
