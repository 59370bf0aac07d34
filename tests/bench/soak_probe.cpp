// The soak's view of the program's window from outside, as a window manager sees it. Run by
// scripts/soak; not a test.
//
//   soak_probe ping <window> <seconds>  sends _NET_WM_PING every 10 ms and prints the round trips:
//                                       pings=<sent> answered=<n> p99_ms=<..> max_ms=<..>; a ping still
//                                       unanswered at the end counts with its wait so far
//   soak_probe close <window> <pid>     sends WM_DELETE_WINDOW, as the close box does, and prints
//                                       window_gone_ms=<to unmap or destroy> end_ms=<to process end>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void SendProtocol(Display* display, Window window, const char* protocol, long data1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Waits up to `limit` for X events, handing each to `handle`.
template <class Handle>
void ServeEvents(Display* display, Clock::duration limit, Handle handle) {
    const Clock::time_point until = Clock::now() + limit;
    pollfd x{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        poll(&x, 1, static_cast<int>(std::min<long>(left, 1)));
    }
}

int Ping(Display* display, Window window, double seconds) {
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // Qt answers to the root window for those that listen for its structure (or redirect its
    // substructure, which only a window manager may).
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    std::map<long, Clock::time_point> waiting;
    std::vector<double> trips;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long next = 1;
    const auto answer = [&](const XEvent& event) {
        if (event.type == ClientMessage && event.xclient.data.l[0] == static_cast<long>(ping)) {
            const auto found = waiting.find(event.xclient.data.l[1]);
            if (found != waiting.end()) {
                trips.push_back(Ms(Clock::now() - found->second));
                waiting.erase(found);
            }
        }
    };
    while (Clock::now() < end) {
        waiting[next] = Clock::now();
        SendProtocol(display, window, "_NET_WM_PING", next++);
        ServeEvents(display, std::chrono::milliseconds(10), answer);
    }
    ServeEvents(display, std::chrono::milliseconds(200), answer);
    const std::size_t answered = trips.size();
    for (const auto& [id, sent] : waiting) {
        trips.push_back(Ms(Clock::now() - sent));
    }
    std::sort(trips.begin(), trips.end());
    const double p99 = trips.empty() ? 0 : trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    std::printf("pings=%ld answered=%zu p99_ms=%.1f max_ms=%.1f\n", next - 1, answered, p99,
                trips.empty() ? 0 : trips.back());
    return answered > 0 ? 0 : 1;
}

int Close(Display* display, Window window, pid_t pid) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        std::perror("soak_probe: pidfd_open");
        return 1;
    }
    XSelectInput(display, window, StructureNotifyMask);
    XSync(display, False);
    const Clock::time_point start = Clock::now();
    SendProtocol(display, window, "WM_DELETE_WINDOW", CurrentTime);
    double gone = -1;
    double ended = -1;
    pollfd fds[2] = {{process, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    while (ended < 0 && Ms(Clock::now() - start) < 30000) {
        while (gone < 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == UnmapNotify || event.type == DestroyNotify) {
                gone = Ms(Clock::now() - start);
            }
        }
        poll(fds, gone < 0 ? 2 : 1, 100);
        if (fds[0].revents != 0) {
            ended = Ms(Clock::now() - start);
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            gone = gone < 0 ? Ms(Clock::now() - start) : gone;
        }
    }
    std::printf("window_gone_ms=%.1f end_ms=%.1f\n", gone, ended);
    return ended >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || argc != 4) {
        std::fprintf(stderr, "usage: soak_probe ping <window> <seconds> | close <window> <pid> (DISPLAY set)\n");
        return 2;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    if (std::strcmp(argv[1], "ping") == 0) {
        return Ping(display, window, std::atof(argv[3]));
    }
    if (std::strcmp(argv[1], "close") == 0) {
        return Close(display, window, static_cast<pid_t>(std::atol(argv[3])));
    }
    return 2;
}
