/*
 * Creates a per-process temporary folder, emptied at construction and deleted with its contents at
 * destruction.
 */
#include "scratch_folder.h"

#include <unistd.h>

namespace quorvel::test {
namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& purpose)
    : path_(fs::temp_directory_path() / ("quorvel-" + purpose + "-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    // Unlike the removals, this throws filesystem_error on failure, so a folder that cannot be
    // made stops the test.
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace quorvel::test
