#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "update/update_seams.h"

namespace quorvel {

// An HttpClient that has already started its one expected GET on a thread of its own, so that the
// request runs while the window is being built. Asked for that address, Get waits for the reply the
// thread fetched, once; any other request, or a second one, goes to the inner client as usual. The
// inner client must outlive the thread: pass one that is never destroyed.
class EarlyRequest final : public HttpClient {
public:
    EarlyRequest(HttpClient& inner, std::string url);

    [[nodiscard]] std::string Get(const std::string& url) override;

private:
    HttpClient& inner_;
    std::mutex mutex_;
    std::string url_;  // guarded by mutex_; empty once the reply is taken
    std::shared_future<std::string> reply_;
};

}  // namespace quorvel
