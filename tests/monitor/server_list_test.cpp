/*
 * Tests `LoadServerList`, which fills a `SharedText` from `server.txt` beside the program. Only a
 * regular file, reached directly or through a symbolic link, gives its text. A FIFO, directory,
 * socket, device link, dangling link or missing file gives empty text. A second test checks that
 * the process's current directory plays no part. All tests share one `SharedText`, released by the
 * fixture before and after each test, and a load that might block is run on its own thread with a
 * time limit.
 */
#include "monitor/server_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "monitor/shared_text.h"
#include "platform/program_directory.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Shared by every test in this file; the fixture releases it so each test begins with nothing
// loaded.
SharedText loaded;

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string LoadedText() {
    const auto text = loaded.Snapshot();
    // The marker tells a load that never happened apart from one that gave empty text.
    return text ? *text : std::string("<never loaded>");
}

// Owns server.txt beside this test program and a scratch directory, and leaves neither behind.
class ServerListFileTest : public testing::Test {
protected:
    ServerListFileTest() {
        // Clears anything a failed earlier run left beside the program.
        fs::remove_all(beside_);
        fs::create_directories(scratch_);
        loaded.Release();
    }
    ~ServerListFileTest() override {
        // Closed before the socket file is removed with `beside_`.
        if (socket_ >= 0) {
            ::close(socket_);
        }
        fs::current_path(startDirectory_);
        fs::remove_all(beside_);
        fs::remove_all(scratch_);
        loaded.Release();
    }

    void BindSocketAt(const fs::path& path) {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, so the terminating NUL copied by `strcpy` still fits in `sun_path`.
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        // Binding creates the socket file at the path, which is what the row needs.
        ASSERT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

    // Loads on a thread of its own, so that a load stuck in open() fails the test instead of hanging
    // it; a writer opened on the FIFO afterwards lets the stuck load go.
    void LoadWithoutHanging(const fs::path& fifo) {
        std::packaged_task<void()> task([] { LoadServerList(loaded); });
        std::future<void> done = task.get_future();
        std::thread loader(std::move(task));
        // Gives up waiting after 20 seconds and records a failure instead of hanging the run.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "loading server.txt waits for something";
            // Non-blocking, so this open cannot hang itself. With no reader waiting it simply
            // fails, and the load has already finished.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        // Joined in both cases; the writer opened above is what lets a stuck loader return.
        loader.join();
    }

    const fs::path startDirectory_ = fs::current_path();
    const fs::path beside_ = fs::path(ProgramDirectory()) / "server.txt";
    const fs::path scratch_ = fs::temp_directory_path() / ("quorvel-server-list-" + std::to_string(::getpid()));
    int socket_ = -1;
};

enum class Kind {
    kRegular,
    kLinkToRegular,
    kFifo,
    kLinkToFifo,
    kDirectory,
    kSocket,
    kLinkToDevZero,
    kLinkToDevNull,
    kDanglingLink,
    kMissing
};

// Links to `/dev/zero` and `/dev/null` are character devices, so like the FIFO they must give no
// text. Reading `/dev/zero` would never end.
TEST_F(ServerListFileTest, OnlyARegularFileGivesText) {
    const std::string list = "a=127.0.0.1\r\nb=127.0.0.2";
    const struct {
        const char* note;
        Kind kind;
        std::string text;
    } rows[] = {
        {"regular file", Kind::kRegular, list},
        {"symbolic link to a regular file, as packaged", Kind::kLinkToRegular, list},
        {"FIFO with no writer", Kind::kFifo, ""},
        {"symbolic link to a FIFO", Kind::kLinkToFifo, ""},
        {"directory", Kind::kDirectory, ""},
        {"socket", Kind::kSocket, ""},
        {"link to /dev/zero", Kind::kLinkToDevZero, ""},
        {"link to /dev/null", Kind::kLinkToDevNull, ""},
        {"dangling link", Kind::kDanglingLink, ""},
        {"no file", Kind::kMissing, ""},
    };
    const fs::path fifo = scratch_ / "fifo";
    const fs::path target = scratch_ / "target.txt";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        fs::remove_all(beside_);
        fs::remove_all(fifo);
        // A row that leaves this text in place shows the load did not write its result.
        loaded.Replace("left over");
        switch (row.kind) {
            case Kind::kRegular:
                WriteFile(beside_, list);
                break;
            case Kind::kLinkToRegular:
                WriteFile(target, list);
                fs::create_symlink(target, beside_);
                break;
            case Kind::kFifo:
                ASSERT_EQ(::mkfifo(beside_.c_str(), 0600), 0) << std::strerror(errno);
                break;
            case Kind::kLinkToFifo:
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
                fs::create_symlink(fifo, beside_);
                break;
            case Kind::kDirectory:
                fs::create_directory(beside_);
                break;
            case Kind::kSocket:
                BindSocketAt(beside_);
                break;
            case Kind::kLinkToDevZero:
                fs::create_symlink("/dev/zero", beside_);
                break;
            case Kind::kLinkToDevNull:
                fs::create_symlink("/dev/null", beside_);
                break;
            case Kind::kDanglingLink:
                fs::create_symlink(scratch_ / "nothing", beside_);
                break;
            case Kind::kMissing:
                break;
        }
        // Passes the path that is a FIFO in this row: `beside_` itself for `kFifo`, else the
        // scratch FIFO, which exists only for `kLinkToFifo`.
        LoadWithoutHanging(row.kind == Kind::kFifo ? beside_ : fifo);
        EXPECT_EQ(LoadedText(), row.text);
    }
}

// The program's directory decides, whatever directory the process has moved into since it started.
TEST_F(ServerListFileTest, TheCurrentDirectoryPlaysNoPart) {
    const struct {
        const char* note;
        bool besideTheProgram;
        std::string text;
    } rows[] = {
        {"a list beside the program and another in the current directory", true, "beside=127.0.0.1"},
        {"a list only in the current directory", false, ""},
    };
    // A decoy list in the scratch folder, which becomes the current directory next.
    WriteFile(scratch_ / "server.txt", "elsewhere=127.0.0.2");
    fs::current_path(scratch_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        fs::remove_all(beside_);
        if (row.besideTheProgram) {
            WriteFile(beside_, "beside=127.0.0.1");
        }
        // If the current directory counted, the second row would load the decoy instead of
        // nothing.
        LoadServerList(loaded);
        EXPECT_EQ(LoadedText(), row.text);
    }
}

}  // namespace
}  // namespace quorvel
