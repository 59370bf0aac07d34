#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// A fresh folder under the temporary directory, removed with everything in it at the end.
class RecordFolder {
public:
    RecordFolder();
    ~RecordFolder();
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file's lines, each without its LF; a last line without LF is kept with a "<cut>" mark, so that a
// cut line shows in a comparison.
[[nodiscard]] std::vector<std::string> FileLines(const std::filesystem::path& file);

}  // namespace quorvel::testing
