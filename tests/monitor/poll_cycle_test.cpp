/*
 * Drives PollCycle through fakes. The fixture queues each worker instead of starting a thread, so
 * a test calls ToggleMonitoring, TimerTick and PollServers in a chosen order and runs the queued
 * polls when it wants. FakeControls records every window call, FakeEcho answers from a table and
 * can act in the middle of a probe, and FakeClock returns a fixed time while counting reads.
 * Several tests write server.txt into the program directory, because each Start or Stop click
 * reloads the shared server list from there, and they remove the file again. PingPermissionTest
 * runs the Linux echo service on scripted socket trials to check when a missing ping permission is
 * explained.
 */
#include "monitor/poll_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "common/program_texts.h"
#include "fakes.h"
#include "monitor/change_notices.h"
#include "monitor/date_time_text.h"
#include "monitor/log_record.h"
#include "monitor/probe_server.h"
#include "monitor/server_figures.h"
#include "monitor/shared_text.h"
#include "platform/echo_probe_linux.h"
#include "platform/program_directory.h"
#include "platform/scripted_socket_trial.h"

namespace quorvel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A poll cycle on fakes. Threads are not started but queued, so each test decides when a worker runs.
class PollCycleTest : public testing::Test {
protected:
    PollCycleTest() {
        // The list is released here and in the destructor, so a test begins with nothing loaded
        // unless it loads a list itself.
        serverList_.Release();
        // A starter that returns false stands for a thread that could not be created, and the
        // cycle has to survive that.
        services_.startThread = [this](std::function<void()> work) {
            if (threadsFail_) {
                return false;
            }
            queued_.push_back(std::move(work));
            return true;
        };
        // The cycle is made only after startThread is set, so it sees the queueing starter.
        cycle_ = std::make_unique<PollCycle>(services_);
    }
    ~PollCycleTest() override { serverList_.Release(); }

    void UseServerList(const std::string& utf8) { serverList_.Replace(Utf8ToGbk(utf8)); }

    void RunQueuedWorkers() {
        // The queue is moved out before running. Work queued by a running worker, such as a tick
        // sent from onProbe, then lands in a fresh queued_ and is not run in this call. The clear
        // leaves the moved-from vector known to be empty.
        auto work = std::move(queued_);
        queued_.clear();
        for (auto& run : work) {
            run();
        }
    }

    FakeControls controls_;
    FakeEcho echo_;
    FakeClock clock_;
    SharedText serverList_;
    MonitorServices services_{controls_, echo_, clock_, serverList_};
    std::unique_ptr<PollCycle> cycle_;
    std::vector<std::function<void()>> queued_;
    bool threadsFail_ = false;
};

TEST_F(PollCycleTest, PollProbesEveryLineInFileOrderAndLogsTheOfflineOnes) {
    UseServerList("网关=127.0.0.1\r\nweb=127.0.0.2\r\n\r\n无主机\r\nd=\r\n=127.0.0.1\r\na=b=c");
    // An answer of 0 ms still counts as online. Host "b" answers in 15 ms.
    echo_.answers = {{"127.0.0.1", 0}, {"b", 15}};
    // The Stop caption means monitoring is on, so the poll rearms the timer: the interval text
    // "30" gives 30 s, which is 30000 ms.
    controls_.caption = Utf8ToGbk("停止");

    cycle_->PollServers();

    EXPECT_EQ(controls_.RowsUtf8(), (Rows{{"网关", "在线", "0 ms"},
                                          {"web", "离线", "-1 ms"},
                                          {"无主机", "离线", "-1 ms"},
                                          {"d", "离线", "-1 ms"},
                                          {"", "在线", "0 ms"},
                                          {"a", "在线", "15 ms"}}));
    // Every non-blank line is probed in file order. A line without '=' and a line ending in '='
    // are both probed at an empty host. "a=b=c" is probed at "b", so the host ends at the next
    // '='. Each probe uses the 300 from the timeout box.
    const std::vector<std::pair<std::string, std::int32_t>> probes{{"127.0.0.1", 300}, {"127.0.0.2", 300}, {"", 300},
                                                                   {"", 300},          {"127.0.0.1", 300}, {"b", 300}};
    EXPECT_EQ(echo_.probes, probes);
    // Only offline servers are logged, and all share the clock's fixed time. Online servers leave
    // no log line.
    EXPECT_EQ(GbkToUtf8(controls_.log),
              "2016年3月26日14时5分7秒 web  离线\r\n"
              "2016年3月26日14时5分7秒 无主机  离线\r\n"
              "2016年3月26日14时5分7秒 d  离线\r\n");
    // LastRow holds the index AddServerRow returned for the last row: 5 for six rows.
    EXPECT_EQ(LastRow, 5);
    EXPECT_EQ(controls_.period, 30000);
}

TEST_F(PollCycleTest, PollStopsTheTimerFirstAndReadsTheIntervalLast) {
    UseServerList("a=h");
    controls_.caption = Utf8ToGbk("停止");
    controls_.period = 3000;
    cycle_->PollServers();
    // The timer is stopped before anything else, so no tick can start a second poll while this one
    // runs. The interval and caption reads and the new period happen inside one Atomically step,
    // so a click cannot fall between reading the caption and arming the timer.
    const std::vector<std::string> expected{"period=0", "clear",     "timeout?", "row",          "log",
                                            "begin",    "interval?", "caption?", "period=30000", "end"};
    EXPECT_EQ(controls_.calls, expected);
}

TEST_F(PollCycleTest, StartClickArmsTheFirstTickAndStopClickDisarms) {
    const struct {
        const char* caption;
        std::int32_t periodBefore;
        const char* captionAfter;
        std::int32_t periodAfter;
    } rows[] = {
        {"开始", 0, "停止", 3000},
        {"停止", 30000, "开始", 0},
        {"停止", 0, "开始", 0},    // Halted
        {"其他", 500, "开始", 0},  // anything but Start counts as Stop
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        controls_.caption = Utf8ToGbk(row.caption);
        controls_.period = row.periodBefore;
        cycle_->ToggleMonitoring();
        EXPECT_EQ(GbkToUtf8(controls_.caption), row.captionAfter);
        EXPECT_EQ(controls_.period, row.periodAfter);
        EXPECT_TRUE(queued_.empty());  // a click never polls by itself
    }
}

TEST_F(PollCycleTest, EveryClickReloadsTheListFromTheProgramDirectory) {
    const std::filesystem::path file = ProgramDirectory() + "/server.txt";
    // The NUL byte ends the list, so the third server after it is never loaded.
    std::ofstream(file, std::ios::binary) << "a=127.0.0.1\r\nb=127.0.0.2" << '\0' << "c=127.0.0.3";
    cycle_->ToggleMonitoring();
    ASSERT_NE(serverList_.Snapshot(), nullptr);
    EXPECT_EQ(*serverList_.Snapshot(), "a=127.0.0.1\r\nb=127.0.0.2");

    std::filesystem::remove(file);
    cycle_->ToggleMonitoring();  // the Stop click reloads too
    // A missing file loads an empty string, not "no list".
    EXPECT_EQ(*serverList_.Snapshot(), "");
}

// Lists as Linux editors write them, read from the file by the Start click: every server has a row
// under its own name and is probed at its host; a GBK list with CR LF is kept byte for byte.
TEST_F(PollCycleTest, ListsInUtf8OrWithOtherLineEndsShowEveryServerByItsName) {
    const struct {
        const char* note;
        std::string file;  // bytes
        Rows rows;
        std::vector<std::string> hosts;
    } rows[] = {
        {"UTF-8 with LF and names of odd length",
         "源=127.0.0.1\n测试服务器=127.0.0.2\n本机=127.0.0.3\n",
         {{"源", "在线", "0 ms"}, {"测试服务器", "在线", "2 ms"}, {"本机", "离线", "-1 ms"}},
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"UTF-8 with a mark and CR LF",
         "\xEF\xBB\xBF本机=127.0.0.1\r\n源=127.0.0.2\r\n",
         {{"本机", "在线", "0 ms"}, {"源", "在线", "2 ms"}},
         {"127.0.0.1", "127.0.0.2"}},
        {"blanks around the hosts and blank lines",
         "本机 = 127.0.0.1\r\n  \r\n电信\t=\t127.0.0.2\r\n\r\n移动= 127.0.0.1 \r\n",
         {{"本机 ", "在线", "0 ms"}, {"电信\t", "在线", "2 ms"}, {"移动", "在线", "0 ms"}},
         {"127.0.0.1", "127.0.0.2", "127.0.0.1"}},
        {"GBK with LF",
         Utf8ToGbk("网关=127.0.0.1\nweb=127.0.0.2"),
         {{"网关", "在线", "0 ms"}, {"web", "在线", "2 ms"}},
         {"127.0.0.1", "127.0.0.2"}},
        {"GBK with CR",
         Utf8ToGbk("网关=127.0.0.1\rweb=127.0.0.2\r"),
         {{"网关", "在线", "0 ms"}, {"web", "在线", "2 ms"}},
         {"127.0.0.1", "127.0.0.2"}},
        {"GBK whose first name begins with the mark's bytes (锘开) and a line of ideographic spaces",
         Utf8ToGbk("锘开=127.0.0.1\r\n　　\r\n本机=127.0.0.2\r\n"),
         {{"锘开", "在线", "0 ms"}, {"本机", "在线", "2 ms"}},
         {"127.0.0.1", "127.0.0.2"}},
    };
    const std::filesystem::path file = ProgramDirectory() + "/server.txt";
    echo_.answers = {{"127.0.0.1", 0}, {"127.0.0.2", 2}};
    // The caption is reset to Start for every row, so each click is a Start click that reads the
    // newly written file. Probes are cleared so each row checks only its own hosts.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.file;
        controls_.caption = Utf8ToGbk("开始");
        echo_.probes.clear();
        cycle_->ToggleMonitoring();
        cycle_->PollServers();
        EXPECT_EQ(controls_.RowsUtf8(), row.rows);
        std::vector<std::string> hosts;
        for (const auto& probe : echo_.probes) {
            hosts.push_back(probe.first);
        }
        EXPECT_EQ(hosts, row.hosts);
    }
    // A list that is already GBK with CR LF, including a "localhost=localhost" line, is stored
    // exactly as the file holds it.
    const std::string gbkCrLf = Utf8ToGbk("本机=127.0.0.1\r\n回环二=127.0.0.2\r\nlocalhost=localhost\r\n");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << gbkCrLf;
    cycle_->ToggleMonitoring();
    EXPECT_EQ(*serverList_.Snapshot(), gbkCrLf);
    std::filesystem::remove(file);
}

TEST_F(PollCycleTest, ATickStartsOnePollAndNoneWhileItRuns) {
    UseServerList("a=h");
    controls_.caption = Utf8ToGbk("停止");
    cycle_->TimerTick();
    // The second tick comes while the first poll is still queued, and it must not queue another
    // one.
    cycle_->TimerTick();
    ASSERT_EQ(queued_.size(), 1u);
    RunQueuedWorkers();
    // Once the worker has run, the cycle is free again and the next tick starts a new poll.
    cycle_->TimerTick();
    EXPECT_EQ(queued_.size(), 1u);
}

TEST_F(PollCycleTest, AThreadThatCannotStartLeavesTheTimerArmedForTheNextTick) {
    controls_.caption = Utf8ToGbk("停止");
    controls_.period = 3000;
    threadsFail_ = true;
    // A failed start must not leave the cycle marked busy or stop the timer. The period stays 3000
    // and the next tick queues a worker.
    cycle_->TimerTick();
    EXPECT_EQ(controls_.period, 3000);
    threadsFail_ = false;
    cycle_->TimerTick();
    EXPECT_EQ(queued_.size(), 1u);
}

TEST_F(PollCycleTest, StopDuringAPollLeavesTheTimerStopped) {
    UseServerList("a=h\r\nb=h");
    controls_.caption = Utf8ToGbk("停止");
    // Stop is pressed during the first of the two probes. The rearm at the end of the poll then
    // sees the Start caption and leaves the timer at 0.
    echo_.onProbe = [this](const std::string&) {
        if (echo_.probes.size() == 1) {
            cycle_->ToggleMonitoring();  // the user presses Stop while the first server is probed
        }
    };
    cycle_->TimerTick();
    RunQueuedWorkers();
    EXPECT_EQ(GbkToUtf8(controls_.caption), "开始");
    EXPECT_EQ(controls_.period, 0);
    EXPECT_EQ(echo_.probes.size(), 2u);  // the poll itself runs to its end
}

TEST_F(PollCycleTest, StopThenStartDuringAPollKeepsPollsApart) {
    UseServerList("a=h");
    controls_.caption = Utf8ToGbk("停止");
    // The tick is queued before the hook is set, so the hook acts only inside the running poll.
    cycle_->TimerTick();
    echo_.onProbe = [this](const std::string&) {
        cycle_->ToggleMonitoring();
        cycle_->ToggleMonitoring();
        cycle_->TimerTick();  // the 3 s tick of the new Start arrives while the poll still runs
    };
    RunQueuedWorkers();
    // The tick sent during the poll found it still running and queued nothing.
    EXPECT_TRUE(queued_.empty());
    EXPECT_EQ(controls_.period, 30000);  // the poll that ends under "停止" arms the next one
}

TEST_F(PollCycleTest, ChangesAtTheWindowDuringAPollApplyFromTheNextServer) {
    UseServerList("a=h1\r\nb=h2\r\nc=h3");
    controls_.caption = Utf8ToGbk("停止");
    echo_.onProbe = [this](const std::string& host) {
        if (host == "h1") {
            // The timeout is read again before each server. This change made while h1 is probed
            // shows up at h2.
            controls_.timeout = Utf8ToGbk("５０");  // full-width digits
        }
        if (host == "h2") {
            // The interval is read only at the end of the poll, so this change decides the next
            // period: 1.5 s gives 1500 ms.
            controls_.interval = "1.5";
        }
    };
    cycle_->PollServers();
    ASSERT_EQ(echo_.probes.size(), 3u);
    EXPECT_EQ(echo_.probes[0].second, 300);
    EXPECT_EQ(echo_.probes[1].second, 50);
    EXPECT_EQ(controls_.period, 1500);
}

TEST_F(PollCycleTest, AListLoadedDuringAPollTakesEffectAtTheNextPoll) {
    UseServerList("a=h1\r\nb=h2");
    controls_.caption = Utf8ToGbk("停止");
    echo_.onProbe = [this](const std::string& host) {
        if (host == "h1") {
            // The running poll keeps the list it took at its start and still probes h2. The next
            // poll sees the new list and probes h3.
            UseServerList("c=h3");
        }
    };
    cycle_->PollServers();
    cycle_->PollServers();
    const std::vector<std::string> hosts{"h1", "h2", "h3"};
    std::vector<std::string> probed;
    for (const auto& probe : echo_.probes) {
        probed.push_back(probe.first);
    }
    EXPECT_EQ(probed, hosts);
}

TEST_F(PollCycleTest, AnEmptyOrMissingListClearsTheRowsAndRearms) {
    controls_.caption = Utf8ToGbk("停止");
    controls_.rows.resize(2);
    // With no list, rows left over from before are cleared and the timer is rearmed all the same.
    cycle_->PollServers();  // nothing was ever loaded
    EXPECT_TRUE(controls_.rows.empty());
    EXPECT_EQ(controls_.period, 30000);
    UseServerList("");
    controls_.rows.resize(2);
    cycle_->PollServers();
    EXPECT_TRUE(controls_.rows.empty());
    // An empty list leads to no probe at all.
    EXPECT_TRUE(echo_.probes.empty());
}

TEST_F(PollCycleTest, ARowThatCannotBeAddedIsStillLogged) {
    UseServerList("down=h");
    controls_.caption = Utf8ToGbk("停止");
    // AddServerRow returns -1 for every row. The poll goes on, writes the log line and records -1
    // as LastRow.
    controls_.rowsFail = true;
    cycle_->PollServers();
    EXPECT_TRUE(controls_.rows.empty());
    EXPECT_EQ(GbkToUtf8(controls_.log), "2016年3月26日14时5分7秒 down  离线\r\n");
    EXPECT_EQ(LastRow, -1);
}

TEST_F(PollCycleTest, MissingPingPermissionIsExplainedOnceAtTheFirstPoll) {
    UseServerList("a=127.0.0.1");
    controls_.caption = Utf8ToGbk("停止");
    echo_.permitted = false;
    cycle_->PollServers();
    cycle_->PollServers();
    const std::string log = GbkToUtf8(controls_.log);
    EXPECT_NE(log.find("ping_group_range"), std::string::npos);
    EXPECT_NE(log.find("cap_net_raw"), std::string::npos);
    // The first and last match lie at the same place only when the text appears exactly once
    // across both polls.
    EXPECT_EQ(log.find("ping_group_range"), log.rfind("ping_group_range"));
    // A missing permission does not hold back the server's row. The probe simply answers offline.
    EXPECT_EQ(controls_.rows.size(), 1u);
}

// The real echo service on a scripted system: each socket trial takes the next errno (0: it opens).
class PingPermissionTest : public testing::Test {
protected:
    PingPermissionTest() {
        // The constructor removes server.txt, so clicks in these tests load an empty list and a
        // poll probes no server.
        std::filesystem::remove(ProgramDirectory() + "/server.txt");  // clicks load an empty list
        serverList_.Release();
        controls_.caption = Utf8ToGbk("停止");
    }
    ~PingPermissionTest() override { serverList_.Release(); }

    // How often the log explains the missing permission.
    std::size_t Explanations() {
        std::size_t count = 0;
        // Searching again from one past each match counts every occurrence of the explanation
        // text.
        for (std::size_t at = controls_.log.find(Texts().noPingPermission); at != std::string::npos;
             at = controls_.log.find(Texts().noPingPermission, at + 1)) {
            ++count;
        }
        return count;
    }

    ScriptedSocketTrial system_;
    // Members are built in declaration order, so the scripted system exists before the choice that
    // uses its trial, and the relay exists before the echo service.
    icmp::KindChoice choice_{system_.Trial()};
    FakeRelay relay_;
    LinuxEchoService echo_{choice_, relay_};
    FakeControls controls_;
    FakeClock clock_;
    SharedText serverList_;
    // Thread starts always fail here, so TimerTick never polls. The tests call PollServers
    // directly.
    MonitorServices services_{controls_, echo_, clock_, serverList_, [](std::function<void()>) { return false; }};
    PollCycle cycle_{services_};
};

TEST_F(PingPermissionTest, OnlyARefusalOfPermissionIsExplained) {
    const struct {
        const char* note;
        // Only a refusal is explained: EACCES or EPERM for both kinds, or no datagram kind with
        // raw refused. It is also not explained when the prober can still answer. Missing ICMP
        // support, lack of descriptors and lack of buffers are not explained.
        std::deque<int> answers;  // datagram first, then raw
        bool explained;
        bool proberAvailable = false;
    } rows[] = {
        {"datagram sockets allowed", {0}, false},
        {"raw sockets allowed", {EACCES, 0}, false},
        {"neither allowed", {EACCES, EPERM}, true},
        {"neither allowed, but the prober works", {EACCES, EPERM}, false, true},
        {"no datagram kind, raw not allowed", {EPROTONOSUPPORT, EPERM}, true},
        {"no ICMP sockets at all", {EAFNOSUPPORT, EAFNOSUPPORT}, false},
        {"out of descriptors", {EMFILE}, false},
        {"out of buffers for raw", {EACCES, ENOBUFS}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        controls_.log.clear();
        // Each row gets its own system, choice and relay, so no row inherits the socket kind
        // another row settled. The list is empty, so the explanation comes from the poll's
        // permission check and not from any probe.
        ScriptedSocketTrial system{row.answers, {}};
        icmp::KindChoice choice{system.Trial()};
        FakeRelay relay;
        relay.available = row.proberAvailable;
        LinuxEchoService echo{choice, relay};
        MonitorServices services{controls_, echo, clock_, serverList_};
        PollCycle(services).PollServers();
        EXPECT_EQ(Explanations(), row.explained ? 1u : 0u);
    }
}

TEST_F(PingPermissionTest, PermissionGrantedLaterIsFoundAtTheNextStartClick) {
    controls_.caption = Utf8ToGbk("开始");
    system_.answers = {EACCES, EPERM};
    cycle_.ToggleMonitoring();  // Start
    cycle_.PollServers();
    // Both scripted answers were used by the first poll, and the second poll asked nothing more.
    cycle_.PollServers();  // the same refusal: asked no more until a click, explained once
    EXPECT_EQ(Explanations(), 1u);
    EXPECT_TRUE(system_.answers.empty());

    system_.answers = {EACCES, EPERM};
    cycle_.ToggleMonitoring();  // Stop
    cycle_.ToggleMonitoring();  // Start
    cycle_.PollServers();
    EXPECT_TRUE(system_.answers.empty()) << "a Start click asks again";
    // After Stop and Start the refusal is looked up again, but because it has not changed it is
    // not logged a second time.
    EXPECT_EQ(Explanations(), 1u) << "a refusal that lasts is explained once";

    EXPECT_TRUE(relay_.askedAgain) << "the prober's missing capability is asked about again too";

    system_.answers = {0};  // the user widens ping_group_range meanwhile
    cycle_.ToggleMonitoring();
    cycle_.ToggleMonitoring();
    cycle_.PollServers();
    EXPECT_TRUE(system_.answers.empty());
    // With the datagram trial opening, the service settles on datagram sockets, and nothing new is
    // explained.
    EXPECT_EQ(choice_.Kind(), icmp::SocketKind::kDatagram);
    EXPECT_EQ(Explanations(), 1u);
}

TEST_F(PingPermissionTest, WithoutASocketOfItsOwnTheProbeGoesThroughTheProberAsDottedText) {
    system_.answers = {EACCES, EPERM};
    // The relay's table is keyed by dotted text, so each host below is matched only after it has
    // been rewritten as four decimal parts.
    relay_.answers = {{"127.0.0.1", 7}, {"10.1.2.3", 0}};
    const struct {
        std::string host;
        std::int32_t timeout;
        std::int32_t result;
    } rows[] = {
        {"127.1", 300, 7},
        {"0x0a.1.0x203", INT32_MIN, 0},
        {"192.0.2.9", 0, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(echo_.EchoProbe(row.host, row.timeout), row.result);
    }
    const std::vector<std::pair<std::string, std::int32_t>> asked = {
        {"127.0.0.1", 300}, {"10.1.2.3", INT32_MIN}, {"192.0.2.9", 0}};
    EXPECT_EQ(relay_.probes, asked);
}

TEST_F(PollCycleTest, IntervalTextGivesThePeriodAfterThePoll) {
    const struct {
        const char* text;
        std::int32_t period;
    } rows[] = {
        {"30", 30000},
        {"1.5", 1500},
        {"2.0009", 2000},
        {" 10", 10000},
        {"10s", 10000},
        {"1,5", 1000},
        {"1e1", 10000},
        {"１０", 10000},
        {"　2", 2000},  // ideographic space
        {"", 0},
        {"abc", 0},
        {"0.0004", 0},
        {"-5", 0},
        {"2147483.647", 2147483647},
        {"2147484", 2147483647},  // past the 32-bit range: the longest period, not the low 32 bits
        {"1e300", 2147483647},
        {"-1e300", 0},
    };
    controls_.caption = Utf8ToGbk("停止");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        controls_.interval = Utf8ToGbk(row.text);
        controls_.period = 0;
        cycle_->PollServers();
        EXPECT_EQ(controls_.period, row.period);
    }
}

TEST_F(PollCycleTest, RealWorkerThreadsRunThePoll) {
    // This test swaps in real detached threads, so it builds its own cycle after changing the
    // starter.
    services_.startThread = StartDetachedThread;
    PollCycle cycle(services_);
    UseServerList("a=127.0.0.1");
    echo_.answers = {{"127.0.0.1", 1}};
    controls_.caption = Utf8ToGbk("停止");
    cycle.TimerTick();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The worker's last act on the cycle is inside its final one-step call.
    while (!controls_.LastCallIs("end") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(controls_.RowsUtf8(), (Rows{{"a", "在线", "1 ms"}}));
    EXPECT_EQ(controls_.TimerPeriod(), 30000);
}

// Each row shows the figures of its name and host, counted since the last Start click; lines that
// name the same server share one set, and rows still shown from before a Start keep theirs.
TEST_F(PollCycleTest, RowsShowTheFiguresOfTheirNameAndHostSinceStart) {
    const std::filesystem::path file = ProgramDirectory() + "/server.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "a=127.0.0.1\r\na=127.0.0.1\r\nb=127.0.0.1\r\na=127.0.0.2";
    echo_.answers = {{"127.0.0.1", 4}};
    cycle_->ToggleMonitoring();  // Start
    cycle_->PollServers();
    cycle_->PollServers();

    ASSERT_EQ(controls_.rows.size(), 4u);
    for (const FakeControls::Row& row : controls_.rows) {
        ASSERT_NE(row.figures, nullptr);
    }
    // The same name and host share one object, not two with equal counts.
    EXPECT_EQ(controls_.rows[0].figures, controls_.rows[1].figures);
    EXPECT_EQ(controls_.rows[0].figures->Snapshot().sent, 4u);  // two lines, two polls
    EXPECT_EQ(controls_.rows[0].figures->Snapshot().answered, 4u);
    // b uses the same host as a but has its own figures: one line times two polls is 2.
    EXPECT_EQ(controls_.rows[2].figures->Snapshot().sent, 2u);
    EXPECT_EQ(controls_.rows[3].figures->Snapshot().sent, 2u);
    EXPECT_EQ(controls_.rows[3].figures->Snapshot().answered, 0u);

    cycle_->ToggleMonitoring();  // Stop: the figures stay to be read
    EXPECT_EQ(controls_.rows[0].figures->Snapshot().sent, 4u);
    const std::shared_ptr<const SharedFigures> before = controls_.rows[0].figures;
    cycle_->ToggleMonitoring();  // Start counts afresh
    cycle_->PollServers();
    std::filesystem::remove(file);
    EXPECT_EQ(controls_.rows[0].figures->Snapshot().sent, 2u);
    // The old row's shared pointer keeps the old figures alive with their count of 4, while the
    // new row counts from 0.
    EXPECT_EQ(before->Snapshot().sent, 4u);
}

// A log line and a change of state share one time stamp, and a server that stays as it was costs
// no clock reading: one poll of a thousand servers must not pay for a thousand.
TEST_F(PollCycleTest, ThePollReadsTheClockOnlyForALogLineOrAChange) {
    UseServerList("up=127.0.0.1\r\ndown=127.0.0.2");
    echo_.answers = {{"127.0.0.1", 1}};
    controls_.caption = Utf8ToGbk("停止");
    // Each probe moves the fake clock on by one second, so stamps taken at different moments would
    // differ.
    echo_.onProbe = [&](const std::string&) { ++clock_.now.second; };  // every probe a second later
    for (int poll = 0; poll < 3; ++poll) {
        cycle_->PollServers();
    }
    // up's first result, then one stamp for each of down's three lines, its first change included.
    EXPECT_EQ(clock_.reads, 4);
    const ServerFigures down = controls_.rows[1].figures->Snapshot();
    // The figures' since time is the stamp of down's first log line, so the change and the log
    // line read the clock once together.
    EXPECT_TRUE(controls_.log.starts_with(DateTimeText(down.since) + " down  ")) << GbkToUtf8(controls_.log);
}

// With notices on, every poll tells them each server's result and asks the window whether the user
// sees the list; a Start click counts afresh.
TEST_F(PollCycleTest, NoticesHearEveryPollButNotWhileTheWindowIsActive) {
    struct Notifier final : DesktopNotifier {
        std::vector<std::string> bodies;  // UTF-8
        // Bodies are turned into UTF-8 so the expectation below can be written plainly.
        void Show(const std::string&, const std::string& body) override { bodies.push_back(GbkToUtf8(body)); }
    } notifier;
    ChangeNotices notices(notifier);
    services_.notices = &notices;
    PollCycle cycle(services_);
    const std::filesystem::path file = ProgramDirectory() + "/server.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "a=127.0.0.1\r\nb=127.0.0.2";
    cycle.ToggleMonitoring();  // Start
    // The Start click has already loaded the list, so removing the file does not affect the polls
    // that follow.
    std::filesystem::remove(file);
    const std::map<std::string, std::int32_t> bothUp{{"127.0.0.1", 1}, {"127.0.0.2", 1}};
    const std::map<std::string, std::int32_t> bDown{{"127.0.0.1", 1}};

    echo_.answers = bothUp;
    cycle.PollServers();
    echo_.answers = bDown;
    cycle.PollServers();
    controls_.active = true;
    cycle.PollServers();  // b is offline now, and the user sees it
    // While the window is active, no notice is shown for b.
    EXPECT_TRUE(notifier.bodies.empty());
    controls_.active = false;
    cycle.PollServers();
    EXPECT_TRUE(notifier.bodies.empty());
    echo_.answers = bothUp;
    cycle.PollServers();
    ASSERT_EQ(notifier.bodies.size(), 1u);
    // Once b answers again, a single notice appears, and it is a recovery notice for b.
    EXPECT_TRUE(notifier.bodies[0].starts_with("恢复：b（无应答 ")) << notifier.bodies[0];

    cycle.ToggleMonitoring();  // Stop
    cycle.ToggleMonitoring();  // Start: b has not answered since
    // The second Start reloaded from the removed file and got an empty list, so the list is set
    // again by hand.
    UseServerList("a=127.0.0.1\r\nb=127.0.0.2");
    echo_.answers = bDown;
    cycle.PollServers();
    cycle.PollServers();
    // After the new Start, b's offline polls add no notice.
    EXPECT_EQ(notifier.bodies.size(), 1u);
}

// With a record, Start and Stop reach it, and every poll hands it the lines the box got and each
// server's result; the poll itself is as without one.
TEST_F(PollCycleTest, TheRecordHearsStartStopAndEveryPollsBoxLines) {
    struct Record final : LogRecord {
        std::vector<std::string> calls;
        void StartAfresh() override { calls.push_back("start"); }
        void PollEnded(std::vector<std::string> boxLines, const std::vector<ServerResult>& results,
                       std::chrono::seconds) override {
            // Each call is turned into one string listing its box lines, then each server's name
            // with + for answered or - for not, so one comparison checks the whole order.
            std::string call = "poll";
            for (const std::string& line : boxLines) {
                call += " [" + GbkToUtf8(line) + "]";
            }
            for (const ServerResult& result : results) {
                call += " " + GbkToUtf8(result.name) + (result.answered ? "+" : "-");
            }
            calls.push_back(call);
        }
        void Stopped() override { calls.push_back("stop"); }
    } record;
    services_.record = &record;
    PollCycle cycle(services_);
    controls_.caption = Utf8ToGbk("开始");
    cycle.ToggleMonitoring();
    // The list is set after the Start click, which loaded an empty list from the program
    // directory.
    UseServerList("a=127.0.0.1\r\nb=127.0.0.2");
    echo_.answers = {{"127.0.0.1", 1}};
    echo_.permitted = false;
    cycle.PollServers();
    cycle.ToggleMonitoring();

    EXPECT_EQ(record.calls,
              (std::vector<std::string>{
                  "start",
                  "poll [" + GbkToUtf8(Texts().noPingPermission) + "] [2016年3月26日14时5分7秒 b  离线\r\n] a+ b-",
                  "stop",
              }));
    // The rows are the same as without a record.
    EXPECT_EQ(controls_.RowsUtf8(), (Rows{{"a", "在线", "1 ms"}, {"b", "离线", "-1 ms"}}));
}

TEST(OfflineLogLine, IsTimeStampSpaceNameTwoSpacesOffline) {
    EXPECT_EQ(GbkToUtf8(OfflineLogLine({2016, 3, 26, 14, 5, 7}, "web1")), "2016年3月26日14时5分7秒 web1  离线\r\n");
    // At midnight the stamp shows the date only. An empty name leaves the space before it and the
    // two after it.
    EXPECT_EQ(GbkToUtf8(OfflineLogLine({2016, 3, 26, 0, 0, 0}, "")), "2016年3月26日   离线\r\n");
}

}  // namespace
}  // namespace quorvel::test
