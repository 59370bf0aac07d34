#pragma once

#include "monitor/log_record.h"
#include "platform/local_clock.h"
#include "record/record_writer.h"
#include "record/return_line.h"

namespace quorvel {

// The record as monitoring sees it: each poll's box lines and return lines go to the writer's thread
// as one batch, so the poll never waits for the disk.
class PollRecorder final : public LogRecord {
public:
    PollRecorder(RecordWriter& writer, LocalClock& clock) : writer_(writer), clock_(clock) {}

    void StartAfresh() override { returns_.StartAfresh(); }
    void PollEnded(std::vector<std::string> boxLines, const std::vector<ServerResult>& results,
                   std::chrono::seconds when) override;
    void Stopped() override { writer_.PostFlush(); }

private:
    RecordWriter& writer_;
    LocalClock& clock_;
    ReturnLines returns_;
};

}  // namespace quorvel
