#include "update/early_request.h"

#include <thread>

namespace quorvel {

EarlyRequest::EarlyRequest(HttpClient& inner, std::string url) : inner_(inner), url_(std::move(url)) {
    std::promise<std::string> promise;
    reply_ = promise.get_future().share();
    try {
        // Not joined: the program may end before the reply comes, and the thread then ends with it.
        std::thread([&inner, url = url_, promise = std::move(promise)]() mutable {
            promise.set_value(inner.Get(url));
        }).detach();
    } catch (...) {
        url_.clear();  // no thread: Get asks the inner client itself, as if nothing had been started
    }
}

std::string EarlyRequest::Get(const std::string& url) {
    bool early = false;
    {
        const std::lock_guard lock(mutex_);
        early = !url_.empty() && url == url_;
        if (early) {
            url_.clear();
        }
    }
    return early ? reply_.get() : inner_.Get(url);
}

}  // namespace quorvel
