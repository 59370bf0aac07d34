/*
 * Decides whether the real program may start and gives the tests the loopback address of its
 * built-in update service, parsed from the build's URL. ServerListBesideProgram writes or copies
 * server.txt next to the resolved binary and deletes it on destruction. RealProgramTest::SetUp
 * skips the test, or runs PrepareRun once the checks pass.
 */
#include "real_program.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "build_config.h"

namespace quorvel::test {
namespace fs = std::filesystem;

std::optional<ServiceAddress> BuiltInLoopbackService() {
    static const std::regex loopback(R"(^http://(127\.\d+\.\d+\.\d+):(\d+)$)");
    const std::string url = build::kUpdateServiceUrl;
    std::smatch parts;
    if (!std::regex_match(url, parts, loopback)) {
        return std::nullopt;
    }
    return ServiceAddress{ntohl(inet_addr(parts[1].str().c_str())), static_cast<std::uint16_t>(std::stoi(parts[2]))};
}

std::string ReasonNotToStartTheProgram(const X11Display& display) {
    if (std::getenv("DISPLAY") == nullptr || !display.Connected()) {
        return "no X display; scripts/test starts Xvfb for these";
    }
    if (!BuiltInLoopbackService()) {
        return "built with a non-loopback update service; tests never contact it";
    }
    return {};
}

ServerListBesideProgram::~ServerListBesideProgram() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

void ServerListBesideProgram::Claim() {
    // canonical resolves symlinks, so the file lands beside the real binary rather than beside a
    // link to it.
    path_ = fs::canonical(QUORVEL_BINARY).parent_path() / "server.txt";
}

void ServerListBesideProgram::Write(const std::string& gbkText) {
    Claim();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << gbkText;
}

void ServerListBesideProgram::CopyFrom(const fs::path& source) {
    Claim();
    fs::copy_file(source, path_, fs::copy_options::overwrite_existing);
}

void RealProgramTest::SetUp() {
    if (const std::string reason = ReasonNotToStartTheProgram(display_); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_TRUE(fs::exists(QUORVEL_BINARY)) << QUORVEL_BINARY;
    service_ = *BuiltInLoopbackService();
    PrepareRun();
}

}  // namespace quorvel::test
