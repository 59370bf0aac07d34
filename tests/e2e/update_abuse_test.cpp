// The real program's update check against a hostile service at the built-in loopback address: bodies
// that never end or arrive a byte a second, connections reset halfway, endless redirects and
// redirects to local files. The window must still come up within the check's limits (connect 5 s,
// whole request 15 s), with bounded memory, and nothing may be handed to the desktop to open. The
// cases that take the full limit run only when QUORVEL_SLOW_UPDATE_CASES is set (scripts/stress).

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "child_process.h"
#include "program_watch.h"
#include "real_program.h"
#include "scratch_folder.h"
#include "stand_in_opener.h"
#include "x11_windows.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::IsEmpty;

const std::string kOfferCaption = "在线更新:";
const std::string kErrorCaption = "消息";

struct Connection {
    int fd;
    const std::string& request;
    const fs::path& scratch;
    std::atomic<long long>& sent;
    std::function<bool()> stopping;

    // Sends everything unless the client goes away or the test ends; counts what went out.
    bool Send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd ready{fd, POLLOUT, 0};
            if (stopping()) {
                return false;
            }
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (put <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(put);
            sent += put;
        }
        return true;
    }
    // Waits, but gives up early when the test ends.
    bool Pause(std::chrono::milliseconds span) const {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            if (stopping()) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

using Behaviour = std::function<void(const Connection&)>;

// A service on one address and port whose every connection gets the scripted behaviour, each on a
// thread of its own, so a connection that is held open does not keep the next one waiting.
class HostileService {
public:
    HostileService(std::uint32_t host, std::uint16_t port, Behaviour behaviour, const fs::path& scratch,
                   bool acceptNothing)
        : behaviour_(std::move(behaviour)), scratch_(scratch) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(port);
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd_, acceptNothing ? 0 : 16) != 0) {
            return;
        }
        listening_ = true;
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        if (acceptNothing) {
            FillAcceptQueue(address);
            return;
        }
        acceptor_ = std::thread([this] { Serve(); });
    }
    ~HostileService() {
        stop_ = true;
        const std::uint64_t one = 1;
        if (stopFd_ >= 0) {
            (void)!write(stopFd_, &one, sizeof one);
        }
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (std::thread& worker : workers_) {
            worker.join();
        }
        for (const int fd : fillers_) {
            close(fd);
        }
        if (stopFd_ >= 0) {
            close(stopFd_);
        }
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
    }
    HostileService(const HostileService&) = delete;
    HostileService& operator=(const HostileService&) = delete;

    [[nodiscard]] bool Listening() const { return listening_; }
    [[nodiscard]] long long BytesSent() const { return sent_; }
    [[nodiscard]] int Connections() const { return connections_; }

private:
    // With its accept queue full and nobody accepting, the listener drops further handshakes: the
    // program's connect never completes.
    void FillAcceptQueue(const sockaddr_in& address) {
        for (int i = 0; i < 4; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(200ms);
    }

    void Serve() {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++connections_;
            workers_.emplace_back([this, fd] {
                const std::string request = ReadHead(fd);
                behaviour_(Connection{fd, request, scratch_, sent_, [this] { return stop_.load(); }});
                close(fd);
            });
        }
    }

    std::string ReadHead(int fd) const {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return head;
    }

    Behaviour behaviour_;
    fs::path scratch_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // only the acceptor adds to it, and it is joined first
    std::vector<int> fillers_;
};

std::string Offer(const std::string& version, const std::string& address) {
    return "<html><!--ver-->" + version + "<!--verend--><!--add-->" + address +
           "<!--addend--><!--con-->notes<!--conend--></html>";
}

std::string Redirect(const std::string& location) {
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

void StreamOneGigabyte(const Connection& c) {
    constexpr long long kBody = 1LL << 30;
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n<!--ver-->")) {
        return;
    }
    const std::string chunk(64 * 1024, 'A');
    for (long long sent = 10; sent < kBody && c.Send(chunk); sent += static_cast<long long>(chunk.size())) {
    }
}

void ResetMidBody(const Connection& c) {
    // The version's end marker never arrives, so a reply cut here offers nothing.
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n<html><!--ver-->2.0.");
    c.Pause(100ms);
    const linger abort{1, 0};  // close with a reset instead of an orderly end
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void RedirectToItself(const Connection& c) {
    c.Send(Redirect("/client/api.asp?code=10024"));
}

void RedirectToPasswd(const Connection& c) {
    c.Send(Redirect("file:///etc/passwd"));
}

// A local file holding a complete offer: if the redirect were followed, the offer box would appear
// instead of the window.
void RedirectToLocalOffer(const Connection& c) {
    const fs::path offer = c.scratch / "offer.html";
    std::ofstream(offer) << Offer("2.5.0.0", "http://127.0.0.1/q.zip");
    c.Send(Redirect("file://" + offer.string()));
}

void TrickleOneByteASecond(const Connection& c) {
    if (!c.Send("HTTP/1.0 200 OK\r\n\r\n")) {
        return;
    }
    const std::string body = Offer("2.5.0.0", "http://127.0.0.1/q.zip");
    for (const char byte : body) {
        if (!c.Send(std::string(1, byte)) || !c.Pause(1s)) {
            return;
        }
    }
}

void SayNothing(const Connection& c) {
    c.Pause(60s);
}

struct Abuse {
    const char* name;
    Behaviour behaviour;
    bool slow = false;
    bool acceptNothing = false;
    std::chrono::milliseconds windowWithin = 5s;  // from the program's start
};

void PrintTo(const Abuse& abuse, std::ostream* out) {
    *out << abuse.name;
}

// Time limits of the check: 5 s to connect, 15 s in all; the window may take a few seconds more to
// come up on a busy machine.
constexpr auto kSlack = 3s;

const Abuse kAbuses[] = {
    {"OneGigabyteBody", StreamOneGigabyte},
    {"ResetMidBody", ResetMidBody},
    {"RedirectLoop", RedirectToItself},
    {"RedirectToEtcPasswd", RedirectToPasswd},
    {"RedirectToLocalOffer", RedirectToLocalOffer},
    {"OneByteASecond", TrickleOneByteASecond, true, false, 15s + kSlack},
    {"AcceptThenSilence", SayNothing, true, false, 15s + kSlack},
    {"ConnectNeverCompletes", nullptr, true, true, 5s + kSlack},
};

class HostileUpdateService : public RealProgramTest {
protected:
    std::unique_ptr<ChildProcess> StartProgram() {
        return std::make_unique<ChildProcess>(QUORVEL_BINARY, "/", opener_.Environment());
    }

    ScratchFolder scratch_{"abuse"};
    StandInOpener opener_{scratch_.Path()};
};

class UpdateAbuse : public HostileUpdateService, public testing::WithParamInterface<Abuse> {};

TEST_P(UpdateAbuse, WindowComesUpInTimeWithBoundedMemoryAndNothingOpened) {
    const Abuse& abuse = GetParam();
    if (abuse.slow && std::getenv("QUORVEL_SLOW_UPDATE_CASES") == nullptr) {
        GTEST_SKIP() << "takes the check's whole time limit; scripts/stress runs it";
    }
    HostileService service(service_.host, service_.port, abuse.behaviour, scratch_.Path(), abuse.acceptNothing);
    ASSERT_TRUE(service.Listening()) << "cannot play the update service";

    const auto started = Clock::now();
    auto program = StartProgram();
    std::uint64_t window = 0;
    bool boxShown = false;
    long peakKb = -1;
    while (window == 0 && program->Running() && Clock::now() - started < abuse.windowWithin + 10s) {
        peakKb = std::max(peakKb, StatusKb(program->Pid(), "VmHWM"));
        boxShown = boxShown || display_.FindViewableWindow(kOfferCaption) != 0 ||
                   display_.FindViewableWindow(kErrorCaption) != 0;
        window = display_.FindViewableWindow(kMainWindowTitle);
        std::this_thread::sleep_for(20ms);
    }
    const double windowMs = MillisecondsBetween(started, Clock::now());
    ASSERT_NE(window, 0u) << "no window within " << windowMs << " ms; signal " << program->Signal();
    peakKb = std::max(peakKb, StatusKb(program->Pid(), "VmHWM"));

    EXPECT_FALSE(boxShown) << "the reply was taken for an offer or an error";
    const double limitMs = std::chrono::duration<double, std::milli>(abuse.windowWithin).count();
    EXPECT_LE(windowMs, limitMs);
    // The program holds at most 1 MB of a reply; the rest of its footprint is Qt's.
    EXPECT_LT(peakKb, 150 * 1024);
    display_.RequestClose(window);
    EXPECT_EQ(program->WaitForExit(5s), 0);
    EXPECT_THAT(opener_.CallsAfterSettling(), IsEmpty());

    std::printf("update abuse %s: window_ms=%.0f vmhwm_kb=%ld service_sent_bytes=%lld connections=%d\n", abuse.name,
                windowMs, peakKb, service.BytesSent(), service.Connections());
    RecordProperty("window_ms", static_cast<int>(windowMs));
    RecordProperty("vmhwm_kb", static_cast<int>(peakKb));
}

INSTANTIATE_TEST_SUITE_P(Service, UpdateAbuse, testing::ValuesIn(kAbuses),
                         [](const testing::TestParamInfo<Abuse>& info) { return std::string(info.param.name); });

// An offer whose download address is a local file: Yes ends the program as usual, but nothing is
// handed to the desktop, which would open the file with whatever program it likes.
TEST_F(HostileUpdateService, OfferOfALocalFileOpensNothing) {
    HostileService service(
        service_.host, service_.port,
        [](const Connection& c) {
            const std::string body = Offer("2.5.0.0", "file:///etc/passwd");
            c.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        },
        scratch_.Path(), false);
    ASSERT_TRUE(service.Listening());
    auto program = StartProgram();
    const auto offer = display_.WaitForViewableWindow(kOfferCaption, 10s);
    ASSERT_NE(offer, 0u) << "the offer never appeared";
    display_.PressKey(offer, "Return");  // Yes is the default button
    EXPECT_EQ(program->WaitForExit(5s), 0);
    EXPECT_THAT(opener_.CallsAfterSettling(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::test
