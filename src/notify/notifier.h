#pragma once

#include <string>

namespace quorvel {

// Where a notice about servers going offline or coming back goes. Called on the GUI thread; it
// returns at once, whatever becomes of the notice.
class Notifier {
public:
    virtual ~Notifier() = default;
    // GBK texts, like every text of the program. Each notice replaces the previous one.
    virtual void Show(const std::string& summaryGbk, const std::string& bodyGbk) = 0;
};

}  // namespace quorvel
