#include "app/program.h"

#include <malloc.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_line.h"
#include "app/core/lifetime.h"
#include "app/core/server_list_text.h"
#include "build_config.h"
#include "common/program_texts.h"
#include "monitor/change_notices.h"
#include "monitor/poll_cycle.h"
#include "monitor/server_list_choice.h"
#include "platform/cpu_affinity.h"
#include "platform/display_choice.h"
#include "platform/echo_probe.h"
#include "platform/local_clock.h"
#include "platform/program_directory.h"
#include "record/offline_record.h"
#include "record/poll_recorder.h"
#include "record/record_writer.h"
#include "ui/application_setup.h"
#include "ui/clipboard_handoff.h"
#include "ui/desktop_notices.h"
#include "ui/gui_gateway.h"
#include "ui/main_window.h"
#include "ui/main_window_controls.h"
#include "ui/update_dialogs.h"
#include "update/curl_http_client.h"
#include "update/early_request.h"
#include "update/update_check.h"

namespace quorvel {
namespace {

constexpr const char* kSoftwareCode = "10024";
// Started where no window can open (a text console, ssh without X forwarding).
constexpr std::int32_t kNoDisplayExitCode = 1;

void MakeProgramDirectoryCurrent() {
    const std::string directory = ProgramDirectory();
    // A failure costs nothing: no path the program uses is relative, the server list included.
    if (directory.empty() || chdir(directory.c_str()) != 0) {
        return;
    }
}

DisplayChoice ChooseDisplayForThisProcess() {
    DisplayEnvironment environment = ProcessDisplayEnvironment();
    // Only a Wayland session whose user chose no platform can come to Qt's Wayland plugin; elsewhere the
    // look through Qt's plugin folder would be spent on the way to the window for nothing.
    if (environment.qtPlatform.empty() && !environment.waylandDisplay.empty()) {
        environment.qtWaylandInstalled = QtWaylandInstalled();
    }
    return ChooseDisplay(environment, CanOpenX11Display);
}

QApplication& CreateApplication(const char* programPath, const std::string& qtPlatform) {
    // The program's own options are read already and Qt takes none of its own: it sees only the chosen
    // platform, which, unlike QT_QPA_PLATFORM, is not handed on to the browser the update check may
    // start. Never destroyed: the process ends through _Exit while poll workers may still be running.
    static auto* platform = new std::string(qtPlatform);
    static char platformOption[] = "-platform";
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programPath), nullptr, nullptr, nullptr};
    if (!platform->empty()) {
        argv[argc++] = platformOption;
        argv[argc++] = platform->data();
    }
    auto* app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
    QApplication::setOrganizationName(QStringLiteral("Larkmere"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing the window quits only once start-up is done
    return *app;
}

void RecordGuiThreadForQt() {
    RecordGuiThread(
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); });
}

// The update request's first step, loading libcurl, holds the dynamic loader's lock for several
// milliseconds, and a thread that wants it meanwhile waits. Two things the window's build would
// otherwise do first under that lock are done before the request starts: the first GBK conversion on a
// thread registers that thread's converter for destruction, and the first change of a control starts
// the accessibility bridge, whose D-Bus connection runs on a thread of its own. Neither is extra work.
void DoLoaderLockedWorkAhead() {
    (void)Texts();
    (void)QAccessible::isActive();
}

// The update request, started on a thread of its own as soon as the display is open, so that it runs
// while the window is built; the created event takes its reply. Never destroyed, like the client it
// uses: the thread may still be waiting on the service when the program ends.
EarlyRequest* StartUpdateRequest() {
    static auto* http = new CurlHttpClient;
    // With one CPU the thread can only take turns with the window's build, and loading libcurl in turns
    // with it cost more than loading it in one go here; the thread then only asks.
    if (!MayRunOnSeveralCpus()) {
        (void)http->LoadLibrary();
    }
    return new EarlyRequest(*http, UpdateRequestAddress(build::kUpdateServiceUrl, kSoftwareCode));
}

EarlyRequest* updateRequest = nullptr;  // GUI thread only

void CheckForUpdateAtCreation() {
    HttpClient& http = *updateRequest;
    QtMessageBoxes boxes;
    DesktopAddressOpener opener;
    UpdateServices services{build::kUpdateServiceUrl, http, boxes, opener,
                            [](std::int32_t exitCode) { EndProgram(exitCode); }};
    CheckForUpdate(kSoftwareCode, build::kVersion, false, build::kHomePage, services);
}

// What the window's handlers reach. Never destroyed: poll workers that nobody joins keep using it
// until the process ends, after the window is gone.
struct Monitoring {
    GuiGateway gateway;
    std::unique_ptr<MainWindowControls> controls;
    std::unique_ptr<DBusDesktopNotifier> notifier;  // --notify only: without it the bus is never reached
    std::unique_ptr<ChangeNotices> notices;
    std::unique_ptr<LogRecord> record;  // --record only: without it nothing is written
    std::unique_ptr<PollCycle> cycle;
};

MainWindow::Handlers WindowHandlers(Monitoring& monitoring) {
    MainWindow::Handlers handlers;
    handlers.created = CheckForUpdateAtCreation;
    handlers.buttonClicked = [&monitoring] { monitoring.cycle->ToggleMonitoring(); };
    handlers.timerTick = [&monitoring] { monitoring.cycle->TimerTick(); };
    handlers.ending = Ending;
    return handlers;
}

// The record's file and the thread that writes it, for the program's whole life: poll workers that
// nobody joins may still post to it at the end, which flushes and waits for it (FlushRecordAtExit).
RecordWriter* recordWriter = nullptr;

void FlushRecordAtExit() {
    if (recordWriter != nullptr) {
        recordWriter->PostFlush();
        recordWriter->Drain();
    }
}

std::unique_ptr<LogRecord> MakeLogRecord() {
    static auto* file = new OfflineRecord(RecordPath());
    recordWriter = new RecordWriter(*file);
    AddExitRoutine(FlushRecordAtExit);
    return std::make_unique<PollRecorder>(*recordWriter, SystemLocalClock());
}

// Opens the window: built hidden, created event, then shown unless the event ended the program.
QPointer<MainWindow> ProgramStart(const CommandLine& options) {
    auto* monitoring = new Monitoring;
    QPointer<MainWindow> window = new MainWindow(WindowHandlers(*monitoring));
    monitoring->controls = std::make_unique<MainWindowControls>(monitoring->gateway, window);
    MonitorServices services{*monitoring->controls, SystemEchoService(), SystemLocalClock(), ServerListText()};
    if (options.notify) {
        monitoring->notifier = std::make_unique<DBusDesktopNotifier>(QDBusConnection::sessionBus());
        monitoring->notices = std::make_unique<ChangeNotices>(*monitoring->notifier);
        services.notices = monitoring->notices.get();
    }
    if (options.record) {
        monitoring->record = MakeLogRecord();
        services.record = monitoring->record.get();
    }
    monitoring->cycle = std::make_unique<PollCycle>(services);
    QObject::connect(window, &QObject::destroyed, qApp, [] {
        if (StartupComplete()) {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
    window->RunCreatedEvent();
    if (window) {
        window->show();
        window->activateWindow();
    }
    return window;
}

// --list FILE with the directory a relative FILE is taken from, which the program is about to leave.
void RememberListOption(const std::string& file) {
    std::string startDirectory;
    if (file.empty() || file.front() != '/') {
        if (char* current = get_current_dir_name()) {
            startDirectory = current;
            std::free(current);
        }
    }
    UseServerListOption(file, std::move(startDirectory));
}

// --start: one click on 开始 once the event loop runs, which is after the window was shown; a window
// that the update check never let show gets none.
void ClickStartOnceShown(const QPointer<MainWindow>& window) {
    if (window) {
        QMetaObject::invokeMethod(window->StartStopButton(), &QAbstractButton::click, Qt::QueuedConnection);
    }
}

}  // namespace

void RunProgram(int argc, char** argv) {
    // Only a command line with options pays for reading them; without, start-up is as it always was.
    CommandLine options;
    if (argc > 1) {
        options = ReadCommandLine(argc, argv);
    }
    if (options.list) {
        RememberListOption(*options.list);
    }
    // A fixed threshold, so that blocks this large always come from mmap and go back when freed. By
    // default glibc raises it to the size of each large block freed; a copy of the log handed to the
    // clipboard (tens of megabytes) then stayed in the heap long after it was pasted.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    MakeProgramDirectoryCurrent();
    const DisplayChoice display = ChooseDisplayForThisProcess();
    RecordGuiThreadForQt();
    AddExitRoutine(ProgramExit);
    if (!display.noDisplay.empty()) {
        // Qt would abort here. No window can exist, so the program ends at once, ProgramExit included.
        std::fprintf(stderr, "quorvel: no display could be opened: %s\n", display.noDisplay.c_str());
        EndProgram(kNoDisplayExitCode);
    }
    QApplication& app = CreateApplication(argv[0], display.qtPlatform);
    DoLoaderLockedWorkAhead();
    updateRequest = StartUpdateRequest();
    // The font is chosen only now, while the request loads libcurl beside it: fontconfig's set-up, Qt's
    // font database and the faces' files are some ten milliseconds of work that the window's build needs
    // anyway. Done before the request started, it held the request back by as much, and the window, built
    // sooner by as much, then stood waiting for the reply.
    ApplyDesktopConventions();
    SetLastGuiWork(HandClipboardToManager);
    const QPointer<MainWindow> window = ProgramStart(options);
    SetStartupComplete();
    if (options.start) {
        ClickStartOnceShown(window);
    }
    int exitCode = 0;
    if (window) {
        // Only now: poll workers exist only from here on, and every static registered so far is
        // then left alone when the display goes away and Qt ends the process through exit().
        TakeOverExit();
        exitCode = app.exec();
    }
    // The normal end takes the same last steps as the update check's end.
    EndProgram(exitCode);
}

}  // namespace quorvel
