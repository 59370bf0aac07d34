#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/core/lifetime.h"
#include "common/program_texts.h"
#include "platform/echo_probe.h"
#include "platform/icmp_socket.h"
#include "platform/local_clock.h"
#include "platform/prober_client.h"

namespace quorvel {
namespace {

// Each case runs in a freshly started copy of this test program, so that the order in which the
// objects below are first used, and so registered for destruction, is the case's own.
class FreshProcess : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void ReportExitRoutine() {
    std::fputs("exit routine;", stderr);
}
void ReportLastGuiWork() {
    std::fputs("last gui work;", stderr);
}

struct SaysWhenDestroyed {
    ~SaysWhenDestroyed() { std::fputs("destructor;", stderr); }
};

// The ways the process ends once start-up is through, and what each does on the way out. The last GUI
// work needs the display, which an exit() from a library means is gone.
struct WayToEnd {
    const char* name;
    void (*end)();
    const char* steps;
};

void PrintTo(const WayToEnd& row, std::ostream* out) {
    *out << row.name;
}

const WayToEnd kWaysToEnd[] = {
    {"EndProgram", [] { EndProgram(7); }, "^last gui work;exit routine;$"},
    {"ExitFromALibrary", [] { std::exit(7); }, "^exit routine;$"},
};

class WaysToEnd : public FreshProcess, public testing::WithParamInterface<WayToEnd> {};

TEST_P(WaysToEnd, RunTheirStepsOnceAndNoEarlierDestructor) {
    EXPECT_EXIT(
        {
            static SaysWhenDestroyed registeredBefore;
            RecordGuiThread({});
            AddExitRoutine(ReportExitRoutine);
            SetLastGuiWork(ReportLastGuiWork);
            TakeOverExit();
            GetParam().end();
        },
        testing::ExitedWithCode(7), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Each, WaysToEnd, testing::ValuesIn(kWaysToEnd),
                         [](const testing::TestParamInfo<WayToEnd>& info) { return info.param.name; });

// The program-wide objects poll workers use. A worker may still be using one while a library ends
// the process through exit(); an exit handler registered before the object's first use runs after
// its destructor would, and stands in for that worker here.
struct ProgramWideObject {
    const char* name;
    void (*firstUse)();
    bool (*stillUsable)();
};

const std::string* textsSeenFirst = nullptr;

const ProgramWideObject kProgramWideObjects[] = {
    {"Texts", [] { textsSeenFirst = new std::string(Texts().noPingPermission + Texts().offlineLogTail); },
     [] { return Texts().noPingPermission + Texts().offlineLogTail == *textsSeenFirst; }},
    {"SystemLocalClock", [] { static_cast<void>(SystemLocalClock().Now()); },
     [] { return SystemLocalClock().Now().year >= 2000; }},
    {"SystemEchoService", [] { static_cast<void>(SystemEchoService().EchoPermitted()); },
     [] {
         static_cast<void>(SystemEchoService().EchoPermitted());
         return true;
     }},
    {"ProcessKindChoice", [] { static_cast<void>(icmp::ProcessKindChoice().Kind()); },
     [] {
         static_cast<void>(icmp::ProcessKindChoice().Kind());
         return true;
     }},
    {"ProcessEchoRelay", [] { ProcessEchoRelay().AskAgain(); },
     [] {
         ProcessEchoRelay().AskAgain();
         return true;
     }},
};

void PrintTo(const ProgramWideObject& row, std::ostream* out) {
    *out << row.name;
}

const ProgramWideObject* objectUnderTest = nullptr;

class ProgramWideObjects : public FreshProcess, public testing::WithParamInterface<ProgramWideObject> {};

TEST_P(ProgramWideObjects, OutliveEveryExitHandler) {
    objectUnderTest = &GetParam();
    EXPECT_EXIT(
        {
            std::atexit([] {
                std::fputs(objectUnderTest->stillUsable() ? "usable;" : "changed;", stderr);
                std::fflush(stderr);
            });
            objectUnderTest->firstUse();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^usable;$");
}

INSTANTIATE_TEST_SUITE_P(Each, ProgramWideObjects, testing::ValuesIn(kProgramWideObjects),
                         [](const testing::TestParamInfo<ProgramWideObject>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
