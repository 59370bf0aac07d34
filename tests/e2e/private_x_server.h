#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quorvel::test {

// An X server of the test's own (Xvfb), which the test may end while the program under test uses it.
// Xvfb chooses a free display number itself and writes it to a pipe once it accepts connections
// (-displayfd), so no number is guessed and nobody else's display is touched.
class PrivateXServer {
public:
    // Starts Xvfb and waits until it is ready, at most `limit`. Running() tells whether that worked.
    explicit PrivateXServer(std::chrono::milliseconds limit = std::chrono::seconds(30));
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer();

    [[nodiscard]] bool Running() const { return pid_ > 0; }
    // The display name for DISPLAY (":N"), empty when the server did not start.
    [[nodiscard]] const std::string& Name() const { return name_; }

    // Ends the server as a logout does (SIGTERM) and waits for it to be gone; every client loses its
    // connection. Close the test's own connections first: Xlib ends a process whose display dies.
    void End();

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace quorvel::test
