/*
 * Exercises CurlHttpClient::Get against a ScriptedHttpServer on loopback. Each server is built
 * from a function that turns a received request into a ScriptedReply, and afterwards the test
 * compares Get's result with the body that was sent and reads the server's recorded requests or
 * their targets. Table-driven suites cover status codes, redirects, cut-off and NUL-bearing
 * bodies, silent peers and unusable libraries. Single tests cover the exact request head, the body
 * cap, local-file and looping redirects, refused connections and addresses that are not web
 * addresses. A forked child in mount and network namespaces of its own checks that a stalled name
 * lookup ends within the client's limits.
 */
#include "update/curl_http_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "update/scripted_http_server.h"

namespace quorvel {
namespace {

using quorvel::test::RequestTarget;
using quorvel::test::ScriptedHttpServer;
using quorvel::test::ScriptedReply;
using ::testing::ElementsAre;

constexpr const char* kApiPath = "/client/api.asp?code=10024";

// The Content-Length matches the body exactly and the connection closes after it, so the client
// sees a well-formed reply and the result can be compared byte for byte.
std::string Response(const std::string& statusLine, const std::string& body) {
    return statusLine + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Builds a 302 reply whose own body is kept small and known, so tests can tell whether the client
// returned the redirect's body or a followed target's body.
std::string Redirect(const std::string& location, const std::string& body = "moved") {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Keeps the arrival order, so a redirect chain can be compared as a list, for example {kApiPath,
// "/moved"}.
std::vector<std::string> Targets(const ScriptedHttpServer& server) {
    std::vector<std::string> targets;
    for (const std::string& request : server.Requests()) {
        targets.push_back(RequestTarget(request));
    }
    return targets;
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Test traffic stays on loopback even when the environment names a proxy.
    static void SetUpTestSuite() {
        // Both spellings of each name are cleared, and a no_proxy of "*" keeps any proxy setting
        // that was not cleared from applying to any host. The environment is process-wide, so
        // doing this once per suite is enough for every derived fixture.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
};

TEST_F(CurlHttpClientTest, SendsAnHttp10GetWithExactlyHostUserAgentAndAccept) {
    ScriptedHttpServer server([](const std::string&) { return ScriptedReply{Response("HTTP/1.1 200 OK", "x")}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client;
    EXPECT_EQ(client.Get(server.BaseUrl() + kApiPath), "x");

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    // The head ends the request: a GET carries no body.
    ASSERT_GE(request.size(), 4u);
    // The first blank line sits exactly at the end, so the head is the whole request and nothing
    // follows it.
    EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4) << request;

    std::vector<std::string> lines;
    // The loop stops before the closing blank line. The last header's "\r\n" starts at size-4,
    // which moves begin to size-2 and ends the loop.
    for (std::size_t begin = 0; begin < request.size() - 4;) {
        const std::size_t end = request.find("\r\n", begin);
        lines.push_back(request.substr(begin, end - begin));
        begin = end + 2;
    }
    EXPECT_THAT(lines, ElementsAre("GET /client/api.asp?code=10024 HTTP/1.0",
                                   "Host: 127.0.0.1:" + std::to_string(server.Port()),
                                   "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*"));
}

// respond maps a request target to the raw bytes the server writes back. expectedTargets lists the
// targets the server should have seen, in order.
struct ReplyCase {
    const char* name;
    std::string (*respond)(const std::string& target);
    std::string expectedReply;
    std::vector<std::string> expectedTargets;
};

// The markers are only payload here: the client must hand them back untouched.
const std::string kMarkedPage = "<html><!--ver-->2.0.0.0<!--verend--></html>";

// The NulByteIsKept row builds its strings with an explicit length of 13, because a plain literal
// would stop at the embedded NUL.
const ReplyCase kReplyCases[] = {
    {"OkStatus", [](const std::string&) { return Response("HTTP/1.1 200 OK", kMarkedPage); }, kMarkedPage, {kApiPath}},
    // The status is not looked at: an error page is a reply like any other.
    {"NotFoundStatusKeepsBody",
     [](const std::string&) { return Response("HTTP/1.1 404 Not Found", kMarkedPage); },
     kMarkedPage,
     {kApiPath}},
    {"ServerErrorStatusKeepsBody",
     [](const std::string&) { return Response("HTTP/1.0 500 Internal Server Error", "oops"); },
     "oops",
     {kApiPath}},
    {"RedirectOnSameServerIsFollowed",
     [](const std::string& target) {
         // The first request gets a 302 with an empty body, and only the follow to /moved gets the
         // page. So the reply is the second body, and both targets are recorded.
         return target == "/moved" ? Response("HTTP/1.1 200 OK", kMarkedPage) : Redirect("/moved", "");
     },
     kMarkedPage,
     {kApiPath, "/moved"}},
    {"BodyCutOffKeepsWhatArrived",
     [](const std::string&) {
         // The header promises 500 bytes, but far fewer arrive before the peer closes. The client
         // still returns the partial body rather than an empty one.
         return std::string("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<!--ver-->2.0<!--verend--><!--con-->ha");
     },
     "<!--ver-->2.0<!--verend--><!--con-->ha",
     {kApiPath}},
    {"BodyEndedByClosingWithoutLength",
     [](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\n<!--ver-->3<!--verend-->"); },
     "<!--ver-->3<!--verend-->",
     {kApiPath}},
    {"NulByteIsKept",
     [](const std::string&) { return Response("HTTP/1.1 200 OK", std::string("ab\0<!--ver-->", 13)); },
     std::string("ab\0<!--ver-->", 13),
     {kApiPath}},
    {"EmptyBody", [](const std::string&) { return Response("HTTP/1.1 200 OK", ""); }, "", {kApiPath}},
    {"NoHttpAtAll", [](const std::string&) { return std::string(); }, "", {kApiPath}},
};

// Adds parameters to the base fixture, so the proxy clearing in SetUpTestSuite still runs for this
// suite.
class CurlHttpClientReplyTest : public CurlHttpClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CurlHttpClientReplyTest, ReplyIsTheBodyThatArrived) {
    const ReplyCase& row = GetParam();
    // The server reduces each request to its target before consulting the row, so respond sees
    // only the path and query.
    ScriptedHttpServer server(
        [&row](const std::string& request) { return ScriptedReply{row.respond(RequestTarget(request))}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000);
    EXPECT_EQ(client.Get(server.BaseUrl() + kApiPath), row.expectedReply);
    EXPECT_EQ(Targets(server), row.expectedTargets);
}

INSTANTIATE_TEST_SUITE_P(Replies, CurlHttpClientReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurlHttpClientTest, RedirectToLocalFileIsNotFollowed) {
    // A name that includes the process id keeps concurrent runs of the suite from sharing the
    // file.
    const std::filesystem::path secret =
        std::filesystem::temp_directory_path() / ("quorvel-redirect-" + std::to_string(getpid()) + ".html");
    { std::ofstream(secret) << "<!--ver-->FROMFILE<!--verend-->"; }
    const std::string location = "file://" + secret.string();
    ScriptedHttpServer server([&](const std::string&) { return ScriptedReply{Redirect(location, "redirect body")}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000);
    const std::string reply = client.Get(server.BaseUrl() + kApiPath);
    // The file is removed before any expectation can fail, so a failing run leaves nothing behind.
    std::filesystem::remove(secret);

    EXPECT_EQ(reply.find("FROMFILE"), std::string::npos) << reply;
    // Either outcome is accepted: the client may stop with nothing or return the 302's own body,
    // as long as the file's content never appears.
    EXPECT_TRUE(reply.empty() || reply == "redirect body") << reply;
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(CurlHttpClientTest, RedirectLoopEndsAfterTenFollows) {
    ScriptedHttpServer server([](const std::string& request) {
        // /a leads to /b, and every other target, including the first request, leads to /a, so the
        // chain never ends on its own.
        return ScriptedReply{Redirect(RequestTarget(request) == "/a" ? "/b" : "/a", "loop")};
    });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000);
    const std::string reply = client.Get(server.BaseUrl() + kApiPath);

    EXPECT_TRUE(reply.empty() || reply == "loop") << reply;
    // Eleven requests show the client stops following after ten redirects instead of looping until
    // a timeout.
    EXPECT_EQ(server.Requests().size(), 11u);  // the request itself and ten redirects
}

TEST_F(CurlHttpClientTest, BodyOverOneMebibyteIsCutToItsFirstMebibyte) {
    // The body is 64 KiB longer than the limit. Its letters cycle with period 23, which divides no
    // power of two, so a dropped or repeated chunk at a buffer boundary would change the compared
    // prefix.
    std::string body(CurlHttpClient::kMaxBodyBytes + 64 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 23);
    }
    ScriptedHttpServer server([&](const std::string&) { return ScriptedReply{Response("HTTP/1.1 200 OK", body)}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000);
    const std::string reply = client.Get(server.BaseUrl() + kApiPath);

    ASSERT_EQ(reply.size(), CurlHttpClient::kMaxBodyBytes);
    EXPECT_EQ(reply, body.substr(0, CurlHttpClient::kMaxBodyBytes));
}

TEST_F(CurlHttpClientTest, BodyOfExactlyOneMebibyteIsKeptWhole) {
    // A body exactly at the limit must come back whole, so the limit counts as allowed, not
    // exceeded.
    const std::string body(CurlHttpClient::kMaxBodyBytes, 'z');
    ScriptedHttpServer server([&](const std::string&) { return ScriptedReply{Response("HTTP/1.1 200 OK", body)}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000);
    EXPECT_EQ(client.Get(server.BaseUrl() + kApiPath), body);
}

// A silent service must not hold the program's start beyond the time limit. The bound is generous; what
// matters is that the call comes back at all, with whatever arrived before the limit.
struct SilentCase {
    // sentBeforeSilence is written before the server goes quiet. expectedReply is the body part of
    // it that Get should return.
    const char* name;
    std::string sentBeforeSilence;
    std::string expectedReply;
};

class CurlHttpClientSilentTest : public CurlHttpClientTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(CurlHttpClientSilentTest, ReturnsAtTheTimeLimitWithWhatArrived) {
    const SilentCase& row = GetParam();
    ScriptedHttpServer server([&](const std::string&) { return ScriptedReply{row.sentBeforeSilence, false}; });
    ASSERT_TRUE(server.Listening());

    // The small limits keep the test fast, and the 5-second bound below only checks that the call
    // returns at all.
    CurlHttpClient client(300, 300);
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = client.Get(server.BaseUrl() + kApiPath);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(reply, row.expectedReply);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Silence, CurlHttpClientSilentTest,
                         ::testing::Values(SilentCase{"NeverAnswers", "", ""},
                                           SilentCase{"StopsInTheBody",
                                                      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<!--ver-->9",
                                                      "<!--ver-->9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the child that runs a fetch in a network of its own reports back.
struct StalledLookup {
    // The report crosses a pipe as raw bytes, so it holds fixed arrays and plain fields rather
    // than a std::string. An elapsedMs of -1 means the fetch never ran.
    char failure[200] = {};  // the setup step that failed, empty when the fetch ran
    long elapsedMs = -1;
    bool emptyReply = false;
    bool nameServerAsked = false;
};

// A new network namespace starts with lo down. Its current flags are read and IFF_UP is added to
// them, so the other flags stay as they were. A failed socket or read short-circuits the later
// ioctl.
bool BringLoopbackUp() {
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    close(control);
    return up;
}

// Lays a file of the given content over target, seen only inside this process's mount namespace.
bool CoverFile(const char* target, const std::string& content) {
    // A bind mount needs an existing file as its source, so the content goes into a fresh
    // temporary file first.
    char path[] = "/tmp/quorvel-lookup-XXXXXX";
    const int file = mkstemp(path);
    const bool written =
        file >= 0 && write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (file >= 0) {
        close(file);
    }
    const bool covered = written && mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    // Unlinking only removes the name: the mount still refers to the file, so the cover stays in
    // place.
    unlink(path);
    return covered;
}

// In a forked child with a mount and network namespace of its own: the host name is in no hosts file,
// the only name server is a UDP socket on 127.0.0.1:53 that takes the queries and never answers, and
// the C library is told to wait 30 s for it. The fetch then asks that name server, and nothing else.
StalledLookup FetchWithStalledLookup() {
    StalledLookup result;
    int channel[2];
    if (pipe(channel) != 0) {
        std::snprintf(result.failure, sizeof result.failure, "pipe: %s", std::strerror(errno));
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        StalledLookup report;
        const auto fail = [&](const char* step) {
            std::snprintf(report.failure, sizeof report.failure, "%s: %s", step, std::strerror(errno));
        };
        int nameServer = -1;
        // The network namespace gives a private loopback where port 53 can be bound, and the mount
        // namespace keeps the bind mounts over /etc away from the rest of the system.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            fail("cannot create mount and network namespaces (the test must run as root)");
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("cannot make the mounts private");
        } else if (!BringLoopbackUp()) {
            fail("cannot bring lo up");
        } else if (!CoverFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n") ||
                   !CoverFile("/etc/hosts", "127.0.0.1 localhost\n")) {
            fail("cannot cover /etc/resolv.conf and /etc/hosts");
        } else if ((nameServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0) {
            fail("cannot open the name server's socket");
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(nameServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                fail("cannot bind 127.0.0.1:53");
            } else {
                CurlHttpClient client;  // the program's own limits
                const auto start = std::chrono::steady_clock::now();
                report.emptyReply =
                    client.Get("http://update.quorvel-lookup.test:38517" + std::string(kApiPath)).empty();
                report.elapsedMs = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
                char query[512];
                // MSG_DONTWAIT reads a query only if one is already queued, so this check cannot
                // block. More than zero bytes means the lookup reached the socket.
                report.nameServerAsked = recv(nameServer, query, sizeof query, MSG_DONTWAIT) > 0;
            }
        }
        (void)!write(channel[1], &report, sizeof report);
        // The resolver thread may still be waiting: leave without running anything at exit.
        _exit(0);
    }
    // Closing the write end here lets read see end-of-file if the child dies without writing,
    // instead of waiting for ever.
    close(channel[1]);
    if (child < 0) {
        std::snprintf(result.failure, sizeof result.failure, "fork: %s", std::strerror(errno));
    } else if (read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
        std::snprintf(result.failure, sizeof result.failure, "the child reported nothing");
    }
    close(channel[0]);
    // Reaps the child so it does not linger as a zombie. This only happens when fork succeeded.
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return result;
}

TEST_F(CurlHttpClientTest, StalledNameLookupEndsWithinTheLimits) {
    const StalledLookup lookup = FetchWithStalledLookup();
    // Stops with the child's failed setup step as the message, for example when the test is not
    // run as root.
    ASSERT_STREQ(lookup.failure, "");
    std::cout << "fetch with a stalled name lookup returned after " << lookup.elapsedMs << " ms\n";
    EXPECT_TRUE(lookup.nameServerAsked) << "the lookup never reached the silent name server";
    EXPECT_TRUE(lookup.emptyReply);
    // The connect limit (5 s) covers the lookup; the name server would hold it for 30 s. Any return
    // within the total limit (15 s) keeps the window's start within bounds.
    EXPECT_GE(lookup.elapsedMs, 0);
    EXPECT_LT(lookup.elapsedMs, 15000);
}

TEST_F(CurlHttpClientTest, RefusedConnectionGivesEmptyReply) {
    // A port that was just free and has no listener: the kernel refuses at once.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    CurlHttpClient client(3000, 5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kApiPath), "");
    // A refusal must be reported at once rather than waiting for a limit, so the fetch has to
    // return in under 3 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// libcurl is loaded when the first fetch runs. A machine without it (or with a file of that name that is
// not libcurl) must see the same as an unreachable service: an empty reply, nothing sent, no crash.
struct LibraryCase {
    // file is the library name or path passed to the client to load in place of libcurl.
    // NotLibcurl names a real library that is not libcurl.
    const char* name;
    const char* file;
};

class CurlHttpClientWithoutLibcurlTest : public CurlHttpClientTest,
                                         public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(CurlHttpClientWithoutLibcurlTest, FetchGivesEmptyReplyAndSendsNothing) {
    ScriptedHttpServer server([](const std::string&) { return ScriptedReply{Response("HTTP/1.1 200 OK", "x")}; });
    ASSERT_TRUE(server.Listening());

    CurlHttpClient client(2000, 5000, GetParam().file);
    // LoadLibrary reports the failure directly, and after it Get must still return empty without
    // sending anything.
    EXPECT_FALSE(client.LoadLibrary());
    EXPECT_EQ(client.Get(server.BaseUrl() + kApiPath), "");
    EXPECT_EQ(client.Get(server.BaseUrl() + kApiPath), "");  // the failed load is remembered as a failure
    EXPECT_TRUE(server.Requests().empty());

    // A client that finds the real libcurl in the same process works all the same.
    CurlHttpClient real(2000, 5000);
    EXPECT_TRUE(real.LoadLibrary());
    EXPECT_EQ(real.Get(server.BaseUrl() + kApiPath), "x");
}

INSTANTIATE_TEST_SUITE_P(Libraries, CurlHttpClientWithoutLibcurlTest,
                         ::testing::Values(LibraryCase{"MissingName", "libcurl-quorvel-missing.so.4"},
                                           LibraryCase{"MissingPath", "/nonexistent/libcurl.so.4"},
                                           LibraryCase{"NotLibcurl", "libz.so.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A local file, an empty address, a scheme with no host and an ftp address must all give an empty
// reply.
TEST_F(CurlHttpClientTest, AddressesThatAreNotWebAddressesFetchNothing) {
    const std::filesystem::path local =
        std::filesystem::temp_directory_path() / ("quorvel-local-" + std::to_string(getpid()) + ".html");
    { std::ofstream(local) << "<!--ver-->FROMFILE<!--verend-->"; }
    CurlHttpClient client(1000, 2000);
    const std::string fromFile = client.Get("file://" + local.string());
    // The file is removed before the checks run, so a failing expectation leaves nothing behind.
    std::filesystem::remove(local);

    EXPECT_EQ(fromFile, "");
    EXPECT_EQ(client.Get(""), "");
    EXPECT_EQ(client.Get("http://"), "");
    EXPECT_EQ(client.Get("ftp://127.0.0.1:1/client/api.asp"), "");
}

}  // namespace
}  // namespace quorvel
