#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "record/record_file_system.h"

namespace quorvel {

// The record of the offline log that outlives the program: every line the box gets (and every return
// line) appended to a file in UTF-8 with LF line ends.
//
// AppendPoll takes the lines of one poll and appends them with one write, on whichever thread calls
// it (the poll's worker at the end of its poll, or a writer thread the poll hands its lines to); it
// never throws and never waits for anything but the file system. The calls are serialised, so Flush
// may come from another thread than the appends.
class OfflineRecord {
public:
    static constexpr std::uint64_t kRotateBytes = 16ull * 1024 * 1024;

    explicit OfflineRecord(std::string path, std::uint64_t rotateBytes = kRotateBytes,
                           RecordFileSystem& system = PosixRecordFileSystem());
    ~OfflineRecord();
    OfflineRecord(const OfflineRecord&) = delete;
    OfflineRecord& operator=(const OfflineRecord&) = delete;

    // Appends the lines of one poll, GBK as the box holds them, each with or without its CR LF.
    // Lines that could not be written are kept (up to a bound) and tried again at the next call.
    void AppendPoll(std::span<const std::string> gbkLines);

    // Makes what has been written durable now: at 停止 and at exit.
    void Flush();

    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    bool WritePending();
    bool OpenFiles();
    bool ReopenIfMoved();
    bool RotateIfFull();
    void Sync();
    void CloseLog();
    void Fail(const char* what, int error);

    const std::string path_;
    const std::uint64_t rotateBytes_;
    RecordFileSystem& system_;

    std::mutex mutex_;
    int fd_ = -1;
    int lockFd_ = -1;
    std::string pending_;
    bool unsynced_ = false;
    bool complained_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastSync_;
};

// The record's place: $XDG_STATE_HOME/quorvel/offline.log when XDG_STATE_HOME is an absolute path,
// otherwise <home>/.local/state/quorvel/offline.log. Empty when there is no home either.
[[nodiscard]] std::string RecordPathFrom(const char* xdgStateHome, const char* home);

// The same from the environment; HOME falls back to the password database.
[[nodiscard]] std::string RecordPath();

}  // namespace quorvel
