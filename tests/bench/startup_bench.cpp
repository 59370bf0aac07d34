// Start-up to a mapped window: starts two programs by turns on the X server in DISPLAY and times each
// from fork() to the MapNotify of its top-level window, which it tells apart by its title, and to the
// first drawing in that window. Run by
// scripts/bench; not a test, and not part of ctest. Every program is killed once its window is up.
//
//   startup_bench RUNS TITLE_A PROGRAM_A TITLE_B PROGRAM_B [SERVICE_HOST SERVICE_PORT SERVICE_BODY]
//
// With a service, the bench answers HTTP requests on that loopback address with the body itself, from
// a thread of its own that costs the machine tens of microseconds a request (as a remote service would
// cost it nothing), and requires exactly one request per start of PROGRAM_A.
//
// Prints each pair and, last, key=value pairs with the medians and the median of the pairs' ratios.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "update/scripted_http_server.h"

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

struct Times {
    double mappedMs = -1;  // MapNotify of the window
    double drawnMs = -1;   // the first picture the program puts into it (DamageNotify)
};

[[nodiscard]] double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From the start of program to the mapping of its window titled title, and to the first drawing in it:
// a window is up for its user once it shows its captions, which takes the fonts it needs. Negative
// times on failure.
[[nodiscard]] Times TimeToWindow(Display* display, int damageEvents, const std::string& title, const char* program) {
    constexpr auto kLimit = std::chrono::seconds(30);
    XSync(display, True);  // drop what earlier runs left
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        return {};
    }
    Times times;
    Window mapped = None;
    while ((times.mappedMs < 0 || times.drawnMs < 0) && Clock::now() - start < kLimit) {
        if (XPending(display) == 0) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            // Watched from its creation, before anything can be drawn in it; the damage object goes
            // with the window.
            (void)XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && TitleOf(display, event.xmap.window) == title) {
            // A window's title may come after it is mapped; Qt sets it before, but look again if not.
            times.mappedMs = MillisecondsSince(start);
            mapped = event.xmap.window;
        } else if (event.type == damageEvents + XDamageNotify &&
                   reinterpret_cast<const XDamageNotifyEvent&>(event).drawable == mapped && mapped != None) {
            times.drawnMs = MillisecondsSince(start);
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return times;
}

// Windows of the programs may be gone by the time a request about them arrives; that is no failure.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The update service's answer to every request: the body after an HTTP/1.0 status line.
[[nodiscard]] std::unique_ptr<quorvel::test::ScriptedHttpServer> StartService(const char* host, const char* port,
                                                                              const std::string& body) {
    in_addr address{};
    if (inet_pton(AF_INET, host, &address) != 1 || std::atoi(port) <= 0) {
        return nullptr;
    }
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    auto service = std::make_unique<quorvel::test::ScriptedHttpServer>(
        [reply](const std::string&) { return quorvel::test::ScriptedReply{reply}; }, ntohl(address.s_addr),
        static_cast<std::uint16_t>(std::atoi(port)));
    return service->Listening() ? std::move(service) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 6 && argc != 9) || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr,
                     "usage: startup_bench RUNS TITLE_A PROGRAM_A TITLE_B PROGRAM_B [SERVICE_HOST SERVICE_PORT "
                     "SERVICE_BODY]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::unique_ptr<quorvel::test::ScriptedHttpServer> service;
    if (argc == 9 && !(service = StartService(argv[6], argv[7], argv[8]))) {
        std::fprintf(stderr, "startup_bench: cannot serve on %s:%s\n", argv[6], argv[7]);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: cannot open the display\n");
        return 1;
    }
    int damageEvents = 0;
    int damageErrors = 0;
    if (XDamageQueryExtension(display, &damageEvents, &damageErrors) == False) {
        std::fprintf(stderr, "startup_bench: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    std::vector<double> aDrawn;
    std::vector<double> bDrawn;
    std::vector<double> drawnRatios;
    for (int run = 1; run <= runs; ++run) {
        const Times timesA = TimeToWindow(display, damageEvents, argv[2], argv[3]);
        const Times timesB = TimeToWindow(display, damageEvents, argv[4], argv[5]);
        if (timesA.drawnMs < 0 || timesB.drawnMs < 0) {
            std::fprintf(stderr, "startup_bench: no window drawn in run %d (%s: %.1f, %s: %.1f)\n", run, argv[3],
                         timesA.drawnMs, argv[5], timesB.drawnMs);
            return 1;
        }
        a.push_back(timesA.mappedMs);
        b.push_back(timesB.mappedMs);
        ratios.push_back(a.back() / b.back());
        aDrawn.push_back(timesA.drawnMs);
        bDrawn.push_back(timesB.drawnMs);
        drawnRatios.push_back(aDrawn.back() / bDrawn.back());
        std::printf(
            "startup pair %d: a_ms=%.1f b_ms=%.1f ratio=%.2f a_drawn_ms=%.1f b_drawn_ms=%.1f drawn_ratio=%.2f\n", run,
            a.back(), b.back(), ratios.back(), aDrawn.back(), bDrawn.back(), drawnRatios.back());
        std::fflush(stdout);
    }
    // A start that did not ask, or asked twice, is not the start being measured.
    if (service && service->Requests().size() != static_cast<std::size_t>(runs)) {
        std::fprintf(stderr, "startup_bench: %zu requests for %d starts of %s\n", service->Requests().size(), runs,
                     argv[3]);
        return 1;
    }
    std::printf("a_ms=%.1f b_ms=%.1f ratio=%.2f a_drawn_ms=%.1f b_drawn_ms=%.1f drawn_ratio=%.2f runs=%d\n", Median(a),
                Median(b), Median(ratios), Median(aDrawn), Median(bDrawn), Median(drawnRatios), runs);
    XCloseDisplay(display);
    return 0;
}
