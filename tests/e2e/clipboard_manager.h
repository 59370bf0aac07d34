#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::test {

// A clipboard manager of the test's own on the X server named by $DISPLAY, as a desktop runs one: it
// owns CLIPBOARD_MANAGER and, when a program asks it to SAVE_TARGETS, fetches the clipboard as UTF-8
// text, keeps it and then tells the program it is done. A silent one takes the request and never
// answers.
class ClipboardManager {
public:
    explicit ClipboardManager(bool answers);
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;
    ~ClipboardManager();

    [[nodiscard]] bool Running() const { return thread_.joinable(); }
    [[nodiscard]] bool Asked() const { return asked_; }
    [[nodiscard]] std::optional<std::string> Saved();

private:
    struct Connection;

    void Serve();

    std::unique_ptr<Connection> connection_;
    std::atomic<bool> asked_{false};
    std::mutex mutex_;
    std::optional<std::string> saved_;
    std::thread thread_;
};

// Key chords through XTest and a look at who owns the clipboard, on a connection of their own.
class Keyboard {
public:
    Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    ~Keyboard();

    // Presses and releases the key (an X keysym name) with Control held down.
    void Control(const char* keysymName);
    [[nodiscard]] bool ClipboardOwned();

private:
    void* display_;
};

}  // namespace quorvel::test
