#pragma once

#include <curl/curl.h>

#include <string>

namespace quorvel {

// The libcurl functions the update request calls, taken from the shared library on the request's own
// thread instead of being linked: linked, libcurl and the two dozen libraries it pulls in (TLS, Kerberos,
// LDAP, SSH) are mapped, relocated and initialised before main(), on the GUI thread's way to the window.
struct CurlLibrary {
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
};

// Loads libcurl from file (a name for the dynamic loader to find, such as "libcurl.so.4", or a path) and
// runs its global initialisation, once per process and file; later calls give the same answer. nullptr
// when the file cannot be loaded, lacks one of the functions or cannot initialise. Any thread may call.
[[nodiscard]] const CurlLibrary* LoadCurlLibrary(const std::string& file);

}  // namespace quorvel
