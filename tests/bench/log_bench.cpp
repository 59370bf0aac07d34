// What a line of the offline log costs: a month of 100 unreachable servers polled every 30 s (8.6 million
// lines) appended through the poll's own path (a worker's AppendLog, carried out on the GUI thread by
// the gateway) to the real window's log box. Run by scripts/bench; not a test, and not part of ctest.
//
//   log_bench [--lines N] [--checkpoints K] [--platform NAME]
//
// Prints at K checkpoints the bytes per line by VmRSS and by the heap in use (mallinfo2), both counted
// from the window shown with an empty log; the last line is key=value pairs.

#include <malloc.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "log/log_view.h"
#include "monitor/probe_server.h"
#include "ui/application_setup.h"
#include "ui/gui_gateway.h"
#include "ui/main_window.h"
#include "ui/main_window_controls.h"

namespace quorvel {
namespace {

constexpr int kServers = 100;
constexpr int kPollSeconds = 30;

struct Options {
    long lines = 8'600'000;
    int checkpoints = 5;
    std::string platform = "offscreen";
};

[[nodiscard]] long StatusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

struct Memory {
    double rssBytes = 0;
    double heapBytes = 0;
};

[[nodiscard]] Memory Now() {
    return {StatusKib("VmRSS:") * 1024.0, static_cast<double>(mallinfo2().uordblks)};
}

// Ten ideographs a name, as long names of unreachable hosts in a Chinese list read.
[[nodiscard]] std::vector<std::string> ServerNames() {
    const char* digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::vector<std::string> names;
    for (int i = 0; i < kServers; ++i) {
        names.push_back(Utf8ToGbk(std::string("华东机房备用服务器") + digits[i % 10]));
    }
    return names;
}

// Thirty seconds a poll, from the first of December: the time stamps are as long as a month's are.
[[nodiscard]] LocalDateTime PollTime(long poll) {
    const long seconds = poll * kPollSeconds;
    return {2026,
            12,
            static_cast<int>(1 + seconds / 86400),
            static_cast<int>(seconds / 3600 % 24),
            static_cast<int>(seconds / 60 % 60),
            static_cast<int>(seconds % 60)};
}

[[nodiscard]] bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--lines") == 0 && hasValue) {
            options.lines = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--checkpoints") == 0 && hasValue) {
            options.checkpoints = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--platform") == 0 && hasValue) {
            options.platform = argv[++i];
        } else {
            return false;
        }
    }
    return options.lines > 0 && options.checkpoints > 0;
}

int Bench(const Options& options) {
    GuiGateway gateway;
    auto* window = new MainWindow({});
    MainWindowControls controls(gateway, window);
    window->show();
    QApplication::processEvents();
    const Memory base = Now();
    const std::vector<std::string> names = ServerNames();

    QEventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        const long every = std::max(1L, options.lines / options.checkpoints);
        for (long line = 0; line < options.lines; ++line) {
            controls.AppendLog(OfflineLogLine(PollTime(line / kServers), names[line % kServers]));
            if ((line + 1) % every == 0 || line + 1 == options.lines) {
                const Memory now = Now();
                std::printf("lines=%ld rss_bytes_per_line=%.1f heap_bytes_per_line=%.1f seconds=%.1f\n", line + 1,
                            (now.rssBytes - base.rssBytes) / static_cast<double>(line + 1),
                            (now.heapBytes - base.heapBytes) / static_cast<double>(line + 1),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                std::fflush(stdout);
            }
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QApplication::processEvents();  // the last paint, as the window would show it

    const Memory end = Now();
    const double lines = static_cast<double>(window->LogBox()->Lines().LineCount() - 1);
    if (lines != static_cast<double>(options.lines)) {
        std::fprintf(stderr, "log_bench: the log holds %.0f lines, expected %ld\n", lines, options.lines);
        return 1;
    }
    std::printf("log_bench lines=%.0f rss_bytes_per_line=%.1f heap_bytes_per_line=%.1f store_bytes_per_line=%.1f\n",
                lines, (end.rssBytes - base.rssBytes) / lines, (end.heapBytes - base.heapBytes) / lines,
                static_cast<double>(window->LogBox()->Lines().BytesReserved()) / lines);
    return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    quorvel::Options options;
    if (!quorvel::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: log_bench [--lines N] [--checkpoints K] [--platform NAME]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", options.platform.c_str());
    QApplication app(argc, argv);
    quorvel::ApplyDesktopConventions();
    return quorvel::Bench(options);
}
