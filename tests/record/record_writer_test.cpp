/*
 * Tests that RecordWriter lets Post return while a write is still held up, and that every posted
 * line still reaches the file in order. GatedFileSystem blocks every Write until Open, counts
 * writes and syncs, and pins the clock. Poll builds the two lines one poll posts, and Written
 * builds the lines FileLines should read back for them.
 */
#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "record/record_folder.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A disk that takes as long as the test wants: every write waits until the gate opens.
class GatedFileSystem : public RecordFileSystem {
public:
    // The write is counted before the wait, so a test can see that a write was tried while the
    // gate is shut.
    ssize_t Write(int fd, const void* data, std::size_t size) override {
        std::unique_lock lock(mutex_);
        ++writes_;
        opened_.wait(lock, [this] { return open_; });
        // The lock is dropped before the real write, so Open and the counters are never held up
        // behind the disk.
        lock.unlock();
        return RecordFileSystem::Write(fd, data, size);
    }
    int Fdatasync(int fd) override {
        const std::lock_guard lock(mutex_);
        ++syncs_;
        return RecordFileSystem::Fdatasync(fd);
    }
    // Time stands still, so only the first poll and the flushes sync.
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::time_point(1h); }
    // notify_all wakes every writer blocked at the gate; open_ is never reset, so later writes
    // pass straight through.
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    int Writes() {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    int Syncs() {
        const std::lock_guard lock(mutex_);
        return syncs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int writes_ = 0;
    int syncs_ = 0;
};

// Two lines per poll, so n polls give 2n file lines: Written(3) expects six lines, "poll 0 a"
// through "poll 2 b".
std::vector<std::string> Poll(int n) {
    return {"poll " + std::to_string(n) + " a\r\n", "poll " + std::to_string(n) + " b\r\n"};
}

std::vector<std::string> Written(int polls) {
    std::vector<std::string> lines;
    for (int n = 0; n < polls; ++n) {
        lines.push_back("poll " + std::to_string(n) + " a");
        lines.push_back("poll " + std::to_string(n) + " b");
    }
    return lines;
}

class RecordWriterTest : public ::testing::Test {
protected:
    std::string LogPath() const { return (folder.Path() / "quorvel" / "offline.log").string(); }

    testing::RecordFolder folder;
    GatedFileSystem files;
};

TEST_F(RecordWriterTest, PostsReturnWhileTheDiskIsBusyAndAreWrittenInOrder) {
    OfflineRecord record(LogPath(), OfflineRecord::kRotateBytes, files);
    RecordWriter writer(record);
    // Posting runs on its own thread so that the test can give up after a timeout instead of
    // hanging if Post waits on the held write.
    auto posting = std::async(std::launch::async, [&] {
        for (int n = 0; n < 3; ++n) {
            writer.Post(Poll(n));
        }
        writer.PostFlush();
    });
    // The first write is held at the gate, and the caller has gone on all the same.
    const bool returned = posting.wait_for(10s) == std::future_status::ready;
    // The gate opens before the ASSERT, because a failure returns early and the future's
    // destructor would otherwise wait on a posting thread stuck behind the shut gate.
    files.Open();
    ASSERT_TRUE(returned) << "a post waited for the disk";
    writer.Drain();

    EXPECT_EQ(testing::FileLines(LogPath()), Written(3));
    // Each of the three posted polls arrives as one Write, and the flush adds none.
    EXPECT_EQ(files.Writes(), 3);
    EXPECT_EQ(files.Syncs(), 2) << "the first poll's sync and the flush";
}

TEST_F(RecordWriterTest, TheEndWritesAndSyncsWhatWasPosted) {
    files.Open();
    {
        OfflineRecord record(LogPath(), OfflineRecord::kRotateBytes, files);
        RecordWriter writer(record);
        writer.Post(Poll(0));
        writer.Post(Poll(1));
    }
    EXPECT_EQ(testing::FileLines(LogPath()), Written(2));
    EXPECT_EQ(files.Syncs(), 2) << "the first poll's sync and the one at the end";
}

}  // namespace
}  // namespace quorvel
