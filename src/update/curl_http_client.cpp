#include "update/curl_http_client.h"

#include <memory>
#include <string>
#include <utility>

#include "update/curl_library.h"

namespace quorvel {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char* kWebProtocols = "http,https";
constexpr long kMaxRedirects = 10;

struct EasyCleanup {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easyCleanup(handle); }
};
struct SlistCleanup {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

struct Body {
    std::string bytes;
    std::size_t limit;
};

// Returning less than was offered makes libcurl abort the transfer; the bytes kept so far stay the reply.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t offered = size * count;
    const std::size_t room = body->limit - body->bytes.size();
    const std::size_t taken = offered < room ? offered : room;
    body->bytes.append(data, taken);
    return taken;
}

}  // namespace

CurlHttpClient::CurlHttpClient(long connectTimeoutMs, long totalTimeoutMs, std::string libraryFile)
    : connectTimeoutMs_(connectTimeoutMs), totalTimeoutMs_(totalTimeoutMs), libraryFile_(std::move(libraryFile)) {}

bool CurlHttpClient::LoadLibrary() const {
    return LoadCurlLibrary(libraryFile_) != nullptr;
}

std::string CurlHttpClient::Get(const std::string& url) {
    const CurlLibrary* const curl = LoadCurlLibrary(libraryFile_);
    if (curl == nullptr) {
        return {};
    }
    const EasyHandle easy(curl->easyInit(), EasyCleanup{curl});
    if (!easy) {
        return {};
    }
    CURL* const handle = easy.get();

    // Replaces libcurl's own Accept line, so the request carries exactly one.
    HeaderList headers(curl->slistAppend(nullptr, "Accept: */*"), SlistCleanup{curl});
    if (!headers) {
        return {};
    }

    Body body{{}, kMaxBodyBytes};
    bool configured = true;
    const auto set = [&](CURLoption option, auto value) {
        configured = configured && curl->easySetopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTPHEADER, headers.get());
    // Only web addresses, also behind a redirect: a reply must never make us read a local file.
    set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    set(CURLOPT_TIMEOUT_MS, totalTimeoutMs_);
    // Name lookup must not use SIGALRM: the GUI thread is not the only thread of the process.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &KeepBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
    if (!configured) {
        return {};
    }
    // The limits end a stalled name lookup, but cleanup would still wait for libcurl's resolver thread
    // to give up on its own, which a silent name server can make take much longer than both limits.
    // Left alone, the thread finishes by itself later and frees what it holds. Without this option
    // (an older libcurl) the fetch works all the same.
    (void)curl->easySetopt(handle, CURLOPT_QUICK_EXIT, 1L);

    // The result does not matter: a status of 404, a time-out or a connection dropped halfway all
    // leave the bytes that did arrive, and those are the reply.
    curl->easyPerform(handle);
    return std::move(body.bytes);
}

}  // namespace quorvel
