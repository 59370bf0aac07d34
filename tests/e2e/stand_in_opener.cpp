#include "stand_in_opener.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "program_watch.h"

namespace quorvel::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough for a detached child to be scheduled and write a few bytes on a busy machine.
constexpr auto kSettle = 500ms;

// Splits NUL-ended fields; bytes after the last NUL belong to a record still being written.
std::vector<std::string> Fields(const std::string& bytes) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace

StandInOpener::StandInOpener(const fs::path& folder) : folder_(folder), record_(folder / "opened") {
    // printf reuses its format for every argument: the count and each argument, each ended by a NUL
    // byte, which no argument can hold.
    WriteScript(folder_ / "xdg-open", "printf '%s\\0' \"$#\" \"$@\" >> \"$QUORVEL_TEST_OPENED\"\n");
}

std::vector<std::string> StandInOpener::Environment() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "QUORVEL_TEST_OPENED=" + record_.string()};
}

std::vector<StandInOpener::Call> StandInOpener::Calls() const {
    std::ifstream file(record_, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::vector<std::string> fields = Fields(content.str());
    std::vector<Call> calls;
    for (std::size_t i = 0; i < fields.size();) {
        char* end = nullptr;
        const unsigned long count = std::strtoul(fields[i].c_str(), &end, 10);
        if (fields[i].empty() || *end != '\0' || fields.size() - i - 1 < count) {
            break;  // not yet complete
        }
        calls.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i + 1),
                           fields.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
        i += 1 + count;
    }
    return calls;
}

std::vector<StandInOpener::Call> StandInOpener::CallsWithin(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return CallsAfterSettling();
}

std::vector<StandInOpener::Call> StandInOpener::CallsAfterSettling() const {
    std::this_thread::sleep_for(kSettle);
    return Calls();
}

}  // namespace quorvel::test
