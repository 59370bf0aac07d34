#include "record/return_line.h"

#include "common/program_texts.h"
#include "monitor/date_time_text.h"
#include "monitor/silent_time.h"

namespace quorvel {
std::string ReturnLogLine(const LocalDateTime& when, const std::string& name, std::chrono::seconds silent) {
    return DateTimeText(when) + " " + name + Texts().returnLogWord + SilentTimeText(silent) + "\r\n";
}

}  // namespace quorvel
