#include "update/early_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "update/update_check.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const std::string kUrl = "http://127.0.0.1:9/client/api.asp?code=10024";

// Answers "reply to <url>" once let go, and records every address it was asked, from any thread.
class GatedHttp : public HttpClient {
public:
    std::string Get(const std::string& url) override {
        std::unique_lock lock(mutex_);
        urls_.push_back(url);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return "reply to " + url;
    }

    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    [[nodiscard]] bool WaitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return urls_.size() >= count; });
    }

    [[nodiscard]] std::vector<std::string> Urls() {
        const std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> urls_;
};

TEST(EarlyRequest, TheRequestGoesOutBeforeItIsAskedForAndItsReplyIsTakenOnce) {
    static auto* http = new GatedHttp;  // the request's thread is never joined
    EarlyRequest request(*http, kUrl);
    ASSERT_TRUE(http->WaitForRequests(1)) << "nothing was asked before Get";
    http->Open();
    EXPECT_EQ(request.Get(kUrl), "reply to " + kUrl);
    EXPECT_EQ(http->Urls(), std::vector<std::string>{kUrl});
}

// After the early reply, or for any other address, every Get is a request of its own.
struct LaterGets {
    const char* name;
    std::vector<std::string> gets;
    std::vector<std::string> expectedRequests;  // the early one first
};

class EarlyRequestLaterGets : public testing::TestWithParam<LaterGets> {};

TEST_P(EarlyRequestLaterGets, GoToTheInnerClient) {
    static auto* http = new GatedHttp;
    http->Open();
    const std::size_t before = http->Urls().size();
    EarlyRequest request(*http, kUrl);
    ASSERT_TRUE(http->WaitForRequests(before + 1));
    for (const std::string& url : GetParam().gets) {
        EXPECT_EQ(request.Get(url), "reply to " + url);
    }
    const std::vector<std::string> urls = http->Urls();
    EXPECT_EQ(std::vector<std::string>(urls.begin() + static_cast<std::ptrdiff_t>(before), urls.end()),
              GetParam().expectedRequests);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyRequestLaterGets,
                         testing::Values(LaterGets{"SameAddressTwice", {kUrl, kUrl}, {kUrl, kUrl}},
                                         LaterGets{"OtherAddressFirst",
                                                   {"http://127.0.0.1:9/other", kUrl},
                                                   {kUrl, "http://127.0.0.1:9/other"}},
                                         LaterGets{"NeverAsked", {}, {kUrl}}),
                         [](const testing::TestParamInfo<LaterGets>& info) { return std::string(info.param.name); });

class NoBoxes : public MessageBoxes {
public:
    BoxAnswer ShowError(const std::string&, const std::string&) override { return BoxAnswer::Ok; }
    BoxAnswer AskYesNo(const std::string&, const std::string&) override { return BoxAnswer::No; }
};

class NoOpener : public AddressOpener {
public:
    void Open(const std::string&) override {}
};

// The early request is only worth anything if the check asks the very address it was started with.
TEST(EarlyRequest, TheUpdateCheckTakesTheEarlyReplyInsteadOfAskingAgain) {
    static auto* http = new GatedHttp;
    http->Open();
    EarlyRequest request(*http, UpdateRequestAddress("http://127.0.0.1:9", "10024"));
    NoBoxes boxes;
    NoOpener opener;
    UpdateServices services{"http://127.0.0.1:9", request, boxes, opener, nullptr};
    CheckForUpdate("10024", "1.0.0.0", false, "http://127.0.0.1:9/", services);
    EXPECT_EQ(http->Urls(), std::vector<std::string>{kUrl});
}

}  // namespace
}  // namespace quorvel
