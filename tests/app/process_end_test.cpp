#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/core/lifetime.h"
#include "common/program_texts.h"
#include "platform/echo_probe.h"
#include "platform/local_clock.h"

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

struct SaysWhenDestroyed {
    ~SaysWhenDestroyed() { std::fputs("destructor;", stderr); }
};

TEST_F(FreshProcess, ExitFromALibraryEndsLikeEndProgramBeforeAnyEarlierDestructorRuns) {
    EXPECT_EXIT(
        {
            static SaysWhenDestroyed registeredBefore;
            AddExitRoutine(ReportExitRoutine);
            TakeOverExit();
            std::exit(7);
        },
        testing::ExitedWithCode(7), "^exit routine;$");
}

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
