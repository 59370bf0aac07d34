#include "ui/gui_gateway.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/cpu_affinity.h"

// Qt's event queue orders its hand-offs with futexes that ThreadSanitizer cannot see; tell it about
// the one ordering this gateway relies on: everything before the post happens before the call runs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QUORVEL_TSAN_RELEASE(address) __tsan_release(address)
#define QUORVEL_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#define QUORVEL_TSAN_RELEASE(address) static_cast<void>(address)
#define QUORVEL_TSAN_ACQUIRE(address) static_cast<void>(address)
#endif

namespace quorvel {
namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Set once the call has run, or once Qt drops the event unrun (its receiver or the application gone),
// so that the worker goes on either way. Shared: the GUI thread still wakes the worker through it
// after the worker may have seen it set and left.
// The sleep is a plain futex wait through a condition variable: std::atomic::wait yields the CPU in
// a loop first, which on one CPU costs more than it saves.
struct Completion {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable woken;

    void Signal() {
        {
            const std::lock_guard lock(mutex);
            done.store(true, std::memory_order_release);
        }
        woken.notify_one();
    }

    void Sleep() {
        std::unique_lock lock(mutex);
        woken.wait(lock, [this] { return done.load(std::memory_order_acquire); });
    }
};

struct CallEvent final : QEvent {
    CallEvent(const std::function<void()>& work, std::shared_ptr<Completion> completion)
        : QEvent(kCallEvent), work(work), completion(std::move(completion)) {}
    ~CallEvent() override { completion->Signal(); }
    CallEvent(const CallEvent&) = delete;
    CallEvent& operator=(const CallEvent&) = delete;

    const std::function<void()>& work;  // lives on the waiting worker's stack
    std::shared_ptr<Completion> completion;
};

// Waking a sleeping worker costs the GUI thread a system call and the worker a trip through the
// scheduler, tens of microseconds each way, more than most calls take. A worker that may run beside
// the GUI thread therefore watches for the end of its call for a moment before it sleeps. On a single
// CPU that would only take time from the GUI thread it waits for.

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets the other hyper-thread run while this one waits
#endif
}

void AwaitCompletion(Completion& completion) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    if (MayRunOnSeveralCpus()) {
        const auto deadline = std::chrono::steady_clock::now() + kSpin;
        do {
            for (int i = 0; i < 64; ++i) {
                if (completion.done.load(std::memory_order_acquire)) {
                    return;
                }
                CpuRelax();
            }
            // Where the other CPUs are busy the GUI thread may be queued behind this very one: let it go
            // first rather than spin the rest of the time slice away.
            sched_yield();
        } while (std::chrono::steady_clock::now() < deadline);
    }
    completion.Sleep();
}

}  // namespace

void GuiGateway::RunOnGuiThread(const std::function<void()>& work) {
    auto completion = std::make_shared<Completion>();
    auto* call = new CallEvent(work, completion);
    QUORVEL_TSAN_RELEASE(call);
    QCoreApplication::postEvent(this, call);
    AwaitCompletion(*completion);
}

bool GuiGateway::event(QEvent* event) {
    QUORVEL_TSAN_ACQUIRE(event);
    if (event->type() != kCallEvent) {
        return QObject::event(event);
    }
    auto* call = static_cast<CallEvent*>(event);
    call->work();
    call->completion->Signal();  // now, not when Qt gets round to deleting the event
    return true;
}

}  // namespace quorvel
