#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "private_x_server.h"
#include "real_program.h"
#include "scratch_folder.h"
#include "x11_windows.h"

namespace quorvel::test {

// The real program on an X server of the test's own, with a server list beside it and its standard
// error kept in a file. The window helpers of x11_windows.h connect to $DISPLAY, which therefore names
// the private server for the rest of the test.
class ProgramOnPrivateDisplay : public testing::Test {
protected:
    // Client-area positions of controls the tests use.
    static constexpr int kButton1X = 298;
    static constexpr int kButton1Y = 16;
    static constexpr int kEdit3X = 54;
    static constexpr int kEdit3Y = 16;
    static constexpr int kEdit2X = 170;
    static constexpr int kEdit2Y = 260;

    void SetUp() override;
    void TearDown() override;

    // Replaces the server list beside the program with these lines (UTF-8; written as GBK, CR LF).
    void WriteServerList(const std::string& utf8Lines);
    // Starts the program and waits for its window; fails the test when none appears.
    void StartProgramAndWaitForWindow();
    [[nodiscard]] std::string ProgramErrors() const;

    PrivateXServer server_;
    std::optional<X11Display> display_;
    std::optional<ChildProcess> program_;
    std::uint64_t window_ = 0;

private:
    ServerListBesideProgram serverList_;
    ScratchFolder scratch_{"private-display"};
};

}  // namespace quorvel::test
