#pragma once

#include <string>

namespace quorvel {

// The desktop's notices, as monitoring needs them. Texts are GBK; lines in body end in LF.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows a notice in place of the one shown before, if any. Returns at once: the desktop's answer,
    // or its silence, never holds up the caller.
    virtual void Show(const std::string& summary, const std::string& body) = 0;
};

}  // namespace quorvel
