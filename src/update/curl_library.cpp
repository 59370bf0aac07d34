#include "update/curl_library.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace quorvel {
namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::unique_ptr<CurlLibrary> Load(const std::string& file) {
    // Lazy, as a linked libcurl was bound: half of its libraries bind their calls only when made, and
    // binding all of them up front cost a further millisecond on the way to the window.
    void* const library = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    auto curl = std::make_unique<CurlLibrary>();
    decltype(&curl_global_init) globalInit = nullptr;
    const bool resolved = Resolve(library, "curl_global_init", globalInit) &&
                          Resolve(library, "curl_easy_init", curl->easyInit) &&
                          Resolve(library, "curl_easy_setopt", curl->easySetopt) &&
                          Resolve(library, "curl_easy_perform", curl->easyPerform) &&
                          Resolve(library, "curl_easy_cleanup", curl->easyCleanup) &&
                          Resolve(library, "curl_slist_append", curl->slistAppend) &&
                          Resolve(library, "curl_slist_free_all", curl->slistFreeAll);
    if (!resolved) {
        dlclose(library);
        return nullptr;
    }
    // Initialised or not, the library stays loaded for good: a timed-out request leaves libcurl's
    // resolver thread running inside it.
    return globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK ? std::move(curl) : nullptr;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary(const std::string& file) {
    static std::mutex mutex;
    // Never destroyed: a request thread nobody joins may still use its entry while the process ends.
    static auto* const loaded = new std::map<std::string, std::unique_ptr<CurlLibrary>>;
    const std::lock_guard lock(mutex);
    auto [entry, added] = loaded->try_emplace(file);
    if (added) {
        entry->second = Load(file);
    }
    return entry->second.get();
}

}  // namespace quorvel
