#pragma once

#include <cstddef>
#include <string>

#include "update/update_seams.h"

namespace quorvel {

// The update check's HTTP fetch, done with libcurl. HTTP/1.0, redirects followed over http and https
// only, the status code ignored; whatever part of the body arrived before a failure is the reply.
// libcurl is loaded at the first fetch; without it every fetch fails, as an unreachable service does.
class CurlHttpClient final : public HttpClient {
public:
    // The reply is only a few markers in a page; a larger body is cut here rather than held in memory.
    static constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
    // Debian's libcurl4 package; the program's package depends on it by name.
    static constexpr const char* kLibraryFile = "libcurl.so.4";

    // The window is shown only once the check has its reply, so a silent service must not hold the
    // start of the program for long. Tests pass short limits.
    explicit CurlHttpClient(long connectTimeoutMs = 5000, long totalTimeoutMs = 15000,
                            std::string libraryFile = kLibraryFile);

    [[nodiscard]] std::string Get(const std::string& url) override;

    // Loads libcurl now, on the calling thread, instead of at the first Get. False without it.
    bool LoadLibrary() const;

private:
    long connectTimeoutMs_;
    long totalTimeoutMs_;
    std::string libraryFile_;
};

}  // namespace quorvel
