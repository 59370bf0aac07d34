#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/offline_record.h"

namespace quorvel {

// A thread of its own for the record, for callers that must not wait for the disk: the GUI thread at
// 停止, or a poll that should end as soon as its last probe does. Post and PostFlush return at once;
// the record sees the batches and flushes in the order they were posted.
class RecordWriter {
public:
    explicit RecordWriter(OfflineRecord& record);
    // Writes and flushes everything posted before it returns: the program's exit goes through here.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void Post(std::vector<std::string> gbkLines);
    void PostFlush();
    // Waits until everything posted so far has reached the record.
    void Drain();

private:
    struct Job {
        std::vector<std::string> lines;
        bool flush = false;
    };

    void Run();

    OfflineRecord& record_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace quorvel
