#include "app/core/server_list_text.h"

namespace quorvel {

SharedText& ServerListText() {
    // Never destroyed: a poll worker may still take a snapshot while the process ends.
    static auto* text = new SharedText;
    return *text;
}

}  // namespace quorvel
