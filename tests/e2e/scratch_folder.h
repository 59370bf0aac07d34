#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

// A folder of this test process's own under the system's temporary directory,
// quorvel-<purpose>-<pid>, made empty at the start and removed with all it holds at the end: a
// leftover of an earlier process with the same pid must not count as this test's result.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& purpose);
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace quorvel::test
