#include "record/poll_recorder.h"

#include <iterator>

namespace quorvel {

void PollRecorder::PollEnded(std::vector<std::string> boxLines, const std::vector<ServerResult>& results,
                             std::chrono::seconds when) {
    std::vector<std::string> returns = returns_.PollEnded(results, when, clock_.Now());
    boxLines.insert(boxLines.end(), std::make_move_iterator(returns.begin()), std::make_move_iterator(returns.end()));
    // One batch, one write: a poll with nothing to say costs the disk nothing.
    if (!boxLines.empty()) {
        writer_.Post(std::move(boxLines));
    }
}

}  // namespace quorvel
