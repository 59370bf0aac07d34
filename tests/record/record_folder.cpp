/*
 * Gives tests a throwaway folder and reads back a written file by lines. The constructor makes a
 * uniquely named folder under the system temporary directory, the destructor deletes it with all
 * its contents, and FileLines reads a file whole in binary mode and splits it at LF.
 */
#include "record/record_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel::testing {

RecordFolder::RecordFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "quorvel-record-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so the name must be a writable string, and
    // path_ is set only once that succeeded.
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name;
}

RecordFolder::~RecordFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> FileLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty file gives an empty vector, since the loop never runs.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<cut>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace quorvel::testing
