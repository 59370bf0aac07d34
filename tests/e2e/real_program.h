#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "x11_windows.h"

namespace quorvel::test {

// The title of the program's main window.
inline const std::string kMainWindowTitle = "Quorvel - Larkmere";

// The update service the program under test was built to ask, when that is a loopback address:
// the tests play it there. In host byte order.
struct ServiceAddress {
    std::uint32_t host = 0;
    std::uint16_t port = 0;
};
[[nodiscard]] std::optional<ServiceAddress> BuiltInLoopbackService();

// Why the real program must not be started here, or empty when it may: it needs an X display, and
// every start asks the built-in update service, which must be on loopback.
[[nodiscard]] std::string ReasonNotToStartTheProgram(const X11Display& display);

// server.txt beside the program under test, where its Start click reads it, removed again when the
// test ends. Tests that write it take turns (the e2e tests run one at a time).
class ServerListBesideProgram {
public:
    ServerListBesideProgram() = default;
    ServerListBesideProgram(const ServerListBesideProgram&) = delete;
    ServerListBesideProgram& operator=(const ServerListBesideProgram&) = delete;
    ~ServerListBesideProgram();

    void Write(const std::string& gbkText);
    void CopyFrom(const std::filesystem::path& source);
    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    void Claim();

    std::filesystem::path path_;
};

// Base of the tests that start the real program on the X server in DISPLAY: skips them where the
// program must not start and knows the update service address that every start asks.
class RealProgramTest : public testing::Test {
protected:
    void SetUp() final;
    // What a test needs beyond that, run only when the program may start; it may skip too.
    virtual void PrepareRun() {}

    X11Display display_;
    ServiceAddress service_;
};

}  // namespace quorvel::test
