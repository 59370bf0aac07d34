/*
 * Tests for OfflineRecord, which appends each poll's box lines, given in GBK and usually ending in
 * CR LF, to a log file as UTF-8 lines ending in LF. Most tests hand it a WatchedFileSystem,
 * through which the record's writes, syncs, clock and complaints pass, so a test can count calls,
 * move time and make writes fail. The cases cover one write per poll, syncing at most once a
 * second, rotation to a ".1" file, two processes appending at once, a kill in mid-run, complaints
 * on failure with the unwritten lines carried to the next try, and the file's path from the
 * environment.
 */
#include "record/offline_record.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "record/record_folder.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::FileLines;
using testing::RecordFolder;

// The real file system, with its writes and syncs counted, a clock the test moves, the complaints
// kept, and writes that fail with a chosen error while failWrites is set.
class WatchedFileSystem : public RecordFileSystem {
public:
    // Counts every attempt, failed ones included; while failWrites is set it reports that error
    // through errno and -1 without touching the file, so the record sees what a real failing write
    // looks like.
    ssize_t Write(int fd, const void* data, std::size_t size) override {
        ++writes;
        if (failWrites != 0) {
            errno = failWrites;
            return -1;
        }
        return RecordFileSystem::Write(fd, data, size);
    }
    // Passes the sync through after counting it; RecordSyncTest compares the count with how often
    // the record should sync.
    int Fdatasync(int fd) override {
        ++syncs;
        return RecordFileSystem::Fdatasync(fd);
    }
    // Keeps the complaint here instead of printing it, so tests can count them;
    // TheComplaintGoesToStandardErrorAsOneLine uses the default file system to see the printed
    // form.
    void Complain(std::string_view line) override { complaints.emplace_back(line); }
    // The record's only clock here; RecordSyncTest sets now before each poll and flush.
    std::chrono::steady_clock::time_point Now() override { return now; }

    int writes = 0;
    int syncs = 0;
    // Zero lets writes through; any other value is the errno every write fails with.
    int failWrites = 0;
    std::vector<std::string> complaints;
    // Tests move the clock by offsets from this starting value rather than setting it outright.
    std::chrono::steady_clock::time_point now{100s};
};

// A box line as ProbeServer makes it: GBK, ending in CR LF.
std::string BoxLine(const std::string& utf8) {
    return Utf8ToGbk(utf8) + "\r\n";
}

// Every line names its poll and index, so lines stay distinct across polls; PollLines(2, 2) gives
// lines with "web2-0" and "web2-1".
std::vector<std::string> PollLines(int poll, int count, const std::string& tag = "web") {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(
            BoxLine("2016年3月26日14时5分7秒 " + tag + std::to_string(poll) + "-" + std::to_string(i) + "  离线"));
    }
    return lines;
}

// What the file should hold for box lines: each line minus its last two bytes, which must be the
// CR LF BoxLine adds, turned back into UTF-8.
std::vector<std::string> RecordLines(const std::vector<std::string>& boxLines) {
    std::vector<std::string> lines;
    for (const std::string& line : boxLines) {
        lines.push_back(GbkToUtf8(line.substr(0, line.size() - 2)));
    }
    return lines;
}

class OfflineRecordTest : public ::testing::Test {
protected:
    // Two folders below the test folder that do not exist yet, so the record has to make them on
    // its first poll.
    std::filesystem::path LogPath() const { return folder.Path() / "state" / "quorvel" / "offline.log"; }

    RecordFolder folder;
    WatchedFileSystem files;
};

TEST_F(OfflineRecordTest, TheFileHoldsTheBoxLinesInUtf8WithLf) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    const std::vector<std::string> lines = {
        BoxLine("2016年3月26日14时5分7秒 web1  离线"),
        BoxLine("2016年3月26日14时5分7秒   离线"),  // an empty name
        Utf8ToGbk("2016年3月26日 数据库  离线"),    // handed over without its CR LF
        Utf8ToGbk("2016年3月26日 a\nb  离线\r\n"),  // a lone LF inside a name does not split the line
    };
    record.AppendPoll(lines);

    // CR LF is dropped, a line handed over without it still ends up a line of its own, and the
    // lone LF becomes a space so the name stays on one line.
    EXPECT_EQ(FileLines(LogPath()), (std::vector<std::string>{
                                        "2016年3月26日14时5分7秒 web1  离线",
                                        "2016年3月26日14时5分7秒   离线",
                                        "2016年3月26日 数据库  离线",
                                        "2016年3月26日 a b  离线",
                                    }));
    EXPECT_TRUE(files.complaints.empty());
}

TEST_F(OfflineRecordTest, TheFoldersAreMadePrivateAndTheFileKeptToItsOwner) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    record.AppendPoll(PollLines(0, 1));

    struct stat status {};
    ASSERT_EQ(::stat(LogPath().parent_path().c_str(), &status), 0);
    // The folder holding the file must be exactly owner-only; for the file only the group and
    // other bits are checked.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(LogPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(OfflineRecordTest, EachPollIsOneWriteWhateverItsLines) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    std::vector<std::string> all;
    for (int poll = 0; poll < 3; ++poll) {
        const std::vector<std::string> lines = PollLines(poll, 200);
        all.insert(all.end(), lines.begin(), lines.end());
        record.AppendPoll(lines);
    }
    record.AppendPoll({});  // a poll where every server answered writes nothing

    // Three polls of 200 lines make three writes, not 600; the empty poll adds none.
    EXPECT_EQ(files.writes, 3);
    EXPECT_EQ(FileLines(LogPath()), RecordLines(all));
}

// Polls at the given offsets in milliseconds, then Flush when flushAt is not negative.
struct SyncCase {
    const char* name;
    std::vector<int> pollsAtMs;
    // Runs parallel to pollsAtMs; a false entry makes that poll empty.
    std::vector<bool> pollHasLines;
    // Negative means no Flush at all.
    int flushAtMs;
    int expectedSyncs;
};

class RecordSyncTest : public OfflineRecordTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RecordSyncTest, SyncsAtMostOncePerSecondAndAtFlush) {
    const SyncCase& c = GetParam();
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    const auto start = files.now;
    for (std::size_t i = 0; i < c.pollsAtMs.size(); ++i) {
        files.now = start + std::chrono::milliseconds(c.pollsAtMs[i]);
        record.AppendPoll(c.pollHasLines[i] ? PollLines(static_cast<int>(i), 2) : std::vector<std::string>{});
    }
    if (c.flushAtMs >= 0) {
        files.now = start + std::chrono::milliseconds(c.flushAtMs);
        record.Flush();
    }
    EXPECT_EQ(files.syncs, c.expectedSyncs);
}

// Traced for ASecondAfterTheLastSync: polls at 0, 600, 1200, 1700 and 2200 ms sync at 0, at 1200
// (a full second after 0) and at 2200, while 600 and 1700 fall within a second of the last sync,
// giving 3. A gap of exactly 1000 ms syncs, 999 does not, an empty poll still syncs lines left
// unsynced, and Flush syncs only when something is.
INSTANTIATE_TEST_SUITE_P(
    Polls, RecordSyncTest,
    ::testing::Values(SyncCase{"FirstPoll", {0}, {true}, -1, 1},
                      SyncCase{"PollsWithinASecond", {0, 300, 600, 999}, {true, true, true, true}, -1, 1},
                      SyncCase{"OneSecondApart", {0, 1000, 2000}, {true, true, true}, -1, 3},
                      SyncCase{
                          "ASecondAfterTheLastSync", {0, 600, 1200, 1700, 2200}, {true, true, true, true, true}, -1, 3},
                      SyncCase{"FlushSyncsWhatIsLeft", {0, 500}, {true, true}, 600, 2},
                      SyncCase{"FlushAfterASyncedPoll", {0}, {true}, 100, 1},
                      SyncCase{"FlushWithNothingWritten", {}, {}, 0, 0},
                      SyncCase{"EmptyPollSyncsEarlierLines", {0, 500, 1500}, {true, true, false}, -1, 2}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(OfflineRecordTest, AFullFileMovesToDotOneReplacingTheOlderOne) {
    const std::vector<std::string> poll = PollLines(0, 4);
    // Bytes one poll takes in the file: each UTF-8 line plus its LF.
    std::size_t pollBytes = 0;
    for (const std::string& line : RecordLines(poll)) {
        pollBytes += line.size() + 1;
    }
    // Three polls fill the file; the fourth starts a new one.
    OfflineRecord record(LogPath().string(), 3 * pollBytes, files);
    std::vector<std::vector<std::string>> polls;
    for (int i = 0; i < 7; ++i) {
        polls.push_back(PollLines(i, 4));
        record.AppendPoll(polls.back());
    }
    const std::filesystem::path rotated = LogPath().string() + ".1";
    auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
        std::vector<std::string> lines;
        for (const auto* part : parts) {
            const std::vector<std::string> record = RecordLines(*part);
            lines.insert(lines.end(), record.begin(), record.end());
        }
        return lines;
    };
    // Polls 0 to 2 reached the threshold and moved to ".1" when poll 3 came; polls 3 to 5 then did
    // the same at poll 6, replacing them.
    EXPECT_EQ(FileLines(rotated), join({&polls[3], &polls[4], &polls[5]}));
    EXPECT_EQ(FileLines(LogPath()), join({&polls[6]}));
    // Rotating takes no Write of its own: seven polls, seven writes.
    EXPECT_EQ(files.writes, 7);
}

// Lines "<copy> <poll> <line>" from two processes appending at once through a few rotations' worth of
// polls; every line must come out whole, once, and in its copy's order.
TEST_F(OfflineRecordTest, TwoCopiesAppendingAcrossARotationLoseAndInterleaveNothing) {
    constexpr int kPolls = 400;
    constexpr int kLinesPerPoll = 5;
    // Each copy writes about 400 * 5 * 40 bytes; the two together pass the threshold once.
    constexpr std::uint64_t kThreshold = 100 * 1024;
    // Both children block reading this pipe; when the parent closes its ends, each read returns
    // end of file at once, so the two start together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char byte = 0;
            // End of file reads as 0, which is the go signal; only an error ends the child.
            if (::read(go[0], &byte, 1) < 0) {
                ::_exit(2);
            }
            // Without a WatchedFileSystem, so the real file system and the real clock are used, as
            // separate processes cannot share one.
            OfflineRecord record(LogPath().string(), kThreshold);
            for (int poll = 0; poll < kPolls; ++poll) {
                std::vector<std::string> lines;
                for (int i = 0; i < kLinesPerPoll; ++i) {
                    lines.push_back(std::to_string(copy) + " " + std::to_string(poll) + " " + std::to_string(i) +
                                    Utf8ToGbk(" 2016年3月26日14时5分7秒 离线\r\n"));
                }
                record.AppendPoll(lines);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);  // both start at once
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The rotated file first, then the current one, puts the lines back in the order they were
    // appended, given a single rotation.
    std::vector<std::string> lines = FileLines(LogPath().string() + ".1");
    ASSERT_FALSE(lines.empty()) << "no rotation happened";
    const std::vector<std::string> newer = FileLines(LogPath());
    lines.insert(lines.end(), newer.begin(), newer.end());

    std::vector<int> next(2, 0);
    for (const std::string& line : lines) {
        int copy = -1;
        int poll = -1;
        int index = -1;
        int used = 0;
        // %n stores how many characters were read, the space after the index included, so the rest
        // of the line starts there.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %n", &copy, &poll, &index, &used), 3) << line;
        ASSERT_TRUE(copy == 0 || copy == 1) << line;
        ASSERT_EQ(line.substr(static_cast<std::size_t>(used)), "2016年3月26日14时5分7秒 离线") << line;
        ASSERT_EQ(poll * kLinesPerPoll + index, next[copy]) << "out of order or lost before: " << line;
        ++next[copy];
    }
    // All 2000 lines of each copy came out, none lost across the rotation.
    EXPECT_EQ(next, (std::vector<int>{kPolls * kLinesPerPoll, kPolls * kLinesPerPoll}));
}

TEST_F(OfflineRecordTest, KillMinusNineKeepsEveryCompletedPoll) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(done[0]);
        OfflineRecord record(LogPath().string());
        for (int poll = 0;; ++poll) {
            std::vector<std::string> lines;
            for (int i = 0; i < 50; ++i) {
                lines.push_back(std::to_string(poll) + " " + std::to_string(i) +
                                Utf8ToGbk(" 2016年3月26日 web  离线\r\n"));
            }
            record.AppendPoll(lines);
            // The poll number is reported only once AppendPoll has returned, so any reported poll
            // is a completed one.
            if (::write(done[1], &poll, sizeof poll) != sizeof poll) {
                ::_exit(2);
            }
        }
    }
    ::close(done[1]);
    int completed = -1;
    // Reads reports until poll 200 has completed; completed then holds the last number reported
    // before the kill.
    while (completed < 200) {
        ASSERT_EQ(::read(done[0], &completed, sizeof completed), static_cast<ssize_t>(sizeof completed));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(done[0]);

    const std::vector<std::string> lines = FileLines(LogPath());
    // Polls 0 through completed all returned, so their lines must be there; a later poll may have
    // been written too.
    ASSERT_GE(lines.size(), static_cast<std::size_t>((completed + 1) * 50));
    // A count that is not a multiple of 50 means a poll's write was cut.
    ASSERT_EQ(lines.size() % 50, 0u) << "a poll was cut: " << lines.back();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(lines[n], std::to_string(n / 50) + " " + std::to_string(n % 50) + " 2016年3月26日 web  离线");
    }
}

// A folder that cannot be made: the record's place lies under a plain file (root passes every
// permission check, so a chmod would not stop the tests' root runs).
TEST_F(OfflineRecordTest, AnUnwritablePlaceComplainsOnceAndTheNextPollTriesAgain) {
    const std::filesystem::path blocker = folder.Path() / "state";
    // The temporary stream makes "state" a one-byte plain file, so making the folders below it
    // fails with ENOTDIR.
    std::ofstream(blocker).put('x');
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);

    record.AppendPoll(PollLines(0, 2));
    record.AppendPoll(PollLines(1, 2));
    // Two failed polls, one complaint.
    ASSERT_EQ(files.complaints.size(), 1u);
    EXPECT_NE(files.complaints[0].find(LogPath().string()), std::string::npos) << files.complaints[0];
    EXPECT_NE(files.complaints[0].find(std::strerror(ENOTDIR)), std::string::npos) << files.complaints[0];

    std::filesystem::remove(blocker);
    record.AppendPoll(PollLines(2, 2));
    // The retry succeeds without a new complaint.
    EXPECT_EQ(files.complaints.size(), 1u);
    // The lines of the polls that could not be written come first.
    std::vector<std::string> expected = RecordLines(PollLines(0, 2));
    for (int poll : {1, 2}) {
        const std::vector<std::string> more = RecordLines(PollLines(poll, 2));
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(FileLines(LogPath()), expected);
}

// The same with a folder the user may not write in, as the user nobody in a child (the tests run as
// root, whom no permission stops).
TEST_F(OfflineRecordTest, AFolderTheUserMayNotWriteInComplainsOnceAndTheNextPollWritesOnceItMay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "playing another user needs root";
    }
    const std::filesystem::path state = folder.Path() / "state";
    // Lets the user nobody reach the test folder but, with state owned by root at 0755, not make
    // the quorvel folder inside it.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(state.c_str(), 0755), 0);
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The group is changed first, as after giving up root the process could no longer change
        // it.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(10);
        }
        // files here is the child's own copy after fork, so what it counts reaches the parent only
        // through the exit code.
        OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
        record.AppendPoll(PollLines(0, 1));
        record.AppendPoll(PollLines(1, 1));
        const std::size_t complaints = files.complaints.size();
        const bool denied = complaints == 1 && files.complaints[0].find(std::strerror(EACCES)) != std::string::npos;
        char byte = 0;
        // Tells the parent both polls were refused, then waits until state has been opened to
        // everyone.
        if (::write(toParent[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) {
            ::_exit(11);
        }
        record.AppendPoll(PollLines(2, 1));
        ::_exit(complaints != 1 ? 1 : !denied ? 2 : files.complaints.size() != 1 ? 3 : 0);
    }
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    // Now nobody can make the folders, so the child's third poll writes.
    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
    ASSERT_EQ(::write(toChild[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        ::close(fd);
    }
    ASSERT_TRUE(WIFEXITED(status));
    // 1: not one complaint while denied; 2: not about the permission; 3: more than one in all.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> expected;
    for (int poll = 0; poll < 3; ++poll) {
        expected.push_back(RecordLines(PollLines(poll, 1))[0]);
    }
    // The two refused polls' lines come first, carried into the write that succeeded.
    EXPECT_EQ(FileLines(LogPath()), expected);
}

TEST_F(OfflineRecordTest, AFullDiskComplainsOnceUntilAWriteSucceeds) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    // The first failing poll complains; later failures in the same stretch do not.
    files.failWrites = ENOSPC;
    record.AppendPoll(PollLines(0, 1));
    record.AppendPoll(PollLines(1, 1));
    EXPECT_EQ(files.complaints.size(), 1u);
    files.failWrites = 0;
    record.AppendPoll(PollLines(2, 1));
    EXPECT_EQ(files.complaints.size(), 1u);
    files.failWrites = ENOSPC;
    record.AppendPoll(PollLines(3, 1));
    // A success ends the stretch, so the next failure complains again.
    ASSERT_EQ(files.complaints.size(), 2u);
    EXPECT_NE(files.complaints[1].find(std::strerror(ENOSPC)), std::string::npos) << files.complaints[1];
    files.failWrites = 0;
    record.AppendPoll(PollLines(4, 1));

    std::vector<std::string> expected;
    for (int poll = 0; poll < 5; ++poll) {
        expected.push_back(RecordLines(PollLines(poll, 1))[0]);
    }
    // Every poll's line is in the file in order, those of failed polls included.
    EXPECT_EQ(FileLines(LogPath()), expected);
}

TEST_F(OfflineRecordTest, APollLargerThanWhatIsKeptForRetriesIsWrittenWhole) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    const std::vector<std::string> lines = PollLines(0, 40000);  // about 2.4 MB
    record.AppendPoll(lines);
    // The bound on carried lines does not split or cut a poll that is written at once: one write,
    // every line.
    EXPECT_EQ(files.writes, 1);
    EXPECT_EQ(FileLines(LogPath()), RecordLines(lines));
}

// A disk that stays full must not grow the program: of the polls that failed only the newest
// megabyte of lines waits for the next try, cut at a line.
TEST_F(OfflineRecordTest, LinesKeptForTheNextTryAreBoundedAndTheNewestKept) {
    OfflineRecord record(LogPath().string(), OfflineRecord::kRotateBytes, files);
    std::vector<std::string> all;
    files.failWrites = ENOSPC;
    // About 1.8 MB of lines in two failing polls, well over the megabyte that may wait.
    for (const int count : {30000, 10}) {
        const std::vector<std::string> lines = PollLines(static_cast<int>(all.size()), count);
        all.insert(all.end(), lines.begin(), lines.end());
        record.AppendPoll(lines);
    }
    files.failWrites = 0;
    const std::vector<std::string> last = PollLines(-1, 10);
    all.insert(all.end(), last.begin(), last.end());
    record.AppendPoll(last);

    const std::vector<std::string> written = FileLines(LogPath());
    const std::vector<std::string> expected = RecordLines(all);
    ASSERT_LT(written.size(), expected.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.end() - static_cast<long>(written.size())))
        << "not the newest lines: " << written.front();
    std::size_t carried = 0;
    // Stops before the last poll's own lines, counting only what was carried from the failed
    // polls.
    for (std::size_t i = 0; i + last.size() < written.size(); ++i) {
        carried += written[i].size() + 1;
    }
    EXPECT_LE(carried, 1024u * 1024u);
    // The carried lines fill the megabyte nearly to its end, so little more than a line is dropped
    // past the limit.
    EXPECT_GT(carried, 1000u * 1000u);
}

TEST_F(OfflineRecordTest, TheComplaintGoesToStandardErrorAsOneLine) {
    std::ofstream(folder.Path() / "state").put('x');
    // With no WatchedFileSystem the complaint goes to standard error, captured just around the two
    // failing polls.
    OfflineRecord record(LogPath().string());
    ::testing::internal::CaptureStderr();
    record.AppendPoll(PollLines(0, 1));
    record.AppendPoll(PollLines(1, 1));
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // One line for both polls, starting with the program's name.
    EXPECT_EQ(text.rfind("quorvel: ", 0), 0u) << text;
}

struct PathCase {
    const char* name;
    // Null stands for an unset variable, as does home below.
    const char* xdgStateHome;
    const char* home;
    const char* expected;
};

class RecordPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordPathTest, FollowsTheXdgStateHome) {
    EXPECT_EQ(RecordPathFrom(GetParam().xdgStateHome, GetParam().home), GetParam().expected);
}

// An XDG_STATE_HOME that is empty or relative is ignored for HOME's ".local/state"; an absolute
// one needs no HOME, and with neither usable the path is empty.
INSTANTIATE_TEST_SUITE_P(
    Environments, RecordPathTest,
    ::testing::Values(PathCase{"Set", "/var/st", "/home/a", "/var/st/quorvel/offline.log"},
                      PathCase{"Unset", nullptr, "/home/a", "/home/a/.local/state/quorvel/offline.log"},
                      PathCase{"Empty", "", "/home/a", "/home/a/.local/state/quorvel/offline.log"},
                      PathCase{"Relative", "st", "/home/a", "/home/a/.local/state/quorvel/offline.log"},
                      PathCase{"NoHome", nullptr, nullptr, ""}, PathCase{"EmptyHome", "rel", "", ""},
                      PathCase{"SetWithoutHome", "/var/st", nullptr, "/var/st/quorvel/offline.log"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Sets an environment variable for the length of a test, or unsets it for a null value.
class ScopedVariable {
public:
    // The old value is copied, as setenv may change what getenv's pointer shows.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) {
            old_ = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts back the value seen at construction, or unsets the variable if it had none.
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RecordPath, AnEmptyHomeFallsBackToThePasswordDatabase) {
    const ScopedVariable home("HOME", "");
    const ScopedVariable state("XDG_STATE_HOME", nullptr);
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // With HOME empty and XDG_STATE_HOME unset, RecordPath takes the home folder from the password
    // database instead of returning an empty path.
    EXPECT_EQ(RecordPath(), std::string(entry->pw_dir) + "/.local/state/quorvel/offline.log");
}

TEST(RecordPath, ComesFromTheEnvironment) {
    const ScopedVariable home("HOME", "/home/a");
    const ScopedVariable state("XDG_STATE_HOME", "/var/st");
    // An absolute XDG_STATE_HOME takes precedence over HOME.
    EXPECT_EQ(RecordPath(), "/var/st/quorvel/offline.log");
}

}  // namespace
}  // namespace quorvel
