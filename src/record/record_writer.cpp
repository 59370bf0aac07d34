/*
 * Moves writes to the offline record onto one worker thread. Post and PostFlush queue jobs under
 * mutex_ and wake Run, which takes them in posting order and calls AppendPoll or Flush with the
 * lock released. busy_ marks a job in hand, so Drain waits for both an empty queue and an idle
 * worker.
 */
#include "record/record_writer.h"

namespace quorvel {

RecordWriter::RecordWriter(OfflineRecord& record) : record_(record), thread_([this] { Run(); }) {}

RecordWriter::~RecordWriter() {
    {
        const std::lock_guard lock(mutex_);
        // This flush is queued behind everything posted so far, and Run exits only once the queue
        // is empty, so it runs last before join returns.
        jobs_.push_back(Job{{}, true});
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RecordWriter::Post(std::vector<std::string> gbkLines) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(gbkLines), false});
    }
    wake_.notify_one();
}

void RecordWriter::PostFlush() {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{{}, true});
    }
    wake_.notify_one();
}

void RecordWriter::Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void RecordWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        if (jobs_.empty()) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        if (job.flush) {
            record_.Flush();
        } else {
            record_.AppendPoll(job.lines);
        }
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace quorvel
