// Start-up to a mapped window: starts two programs by turns on the X server in DISPLAY and times each
// from fork() to the MapNotify of its top-level window, which it tells apart by its title. Run by
// scripts/bench; not a test, and not part of ctest. Every program is killed once its window is up.
//
//   startup_bench RUNS TITLE_A PROGRAM_A TITLE_B PROGRAM_B
//
// Prints each pair and, last, key=value pairs with the medians and the median of the pairs' ratios.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[nodiscard]] std::string TitleOf(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) {
        return {};
    }
    std::string title = name;
    XFree(name);
    return title;
}

// Milliseconds from the start of program to the mapping of its window titled title; -1 on failure.
[[nodiscard]] double TimeToWindow(Display* display, const std::string& title, const char* program) {
    constexpr auto kLimit = std::chrono::seconds(30);
    XSync(display, True);  // drop what earlier runs left
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        return -1;
    }
    double elapsed = -1;
    while (elapsed < 0 && Clock::now() - start < kLimit) {
        if (XPending(display) == 0) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // A window's title may come after it is mapped; Qt sets it before, but look again if not.
        if (event.type == MapNotify && TitleOf(display, event.xmap.window) == title) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: startup_bench RUNS TITLE_A PROGRAM_A TITLE_B PROGRAM_B\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: cannot open the display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int run = 1; run <= runs; ++run) {
        const double msA = TimeToWindow(display, argv[2], argv[3]);
        const double msB = TimeToWindow(display, argv[4], argv[5]);
        if (msA < 0 || msB < 0) {
            std::fprintf(stderr, "startup_bench: no window in run %d (%s: %.1f, %s: %.1f)\n", run, argv[3], msA,
                         argv[5], msB);
            return 1;
        }
        a.push_back(msA);
        b.push_back(msB);
        ratios.push_back(msA / msB);
        std::printf("startup pair %d: a_ms=%.1f b_ms=%.1f ratio=%.2f\n", run, msA, msB, msA / msB);
        std::fflush(stdout);
    }
    std::printf("a_ms=%.1f b_ms=%.1f ratio=%.2f runs=%d\n", Median(a), Median(b), Median(ratios), runs);
    XCloseDisplay(display);
    return 0;
}
