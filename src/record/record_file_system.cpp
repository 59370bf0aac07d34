/*
 * Plain POSIX wrappers behind the record's virtual calls. Open and Flock retry while the call is
 * interrupted, and every other member returns the call's result as it is. PosixRecordFileSystem
 * hands out one process-wide instance that is made on first use and never deleted.
 */
#include "record/record_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

int RecordFileSystem::Open(const std::string& path, int flags, mode_t mode) {
    int fd = -1;
    // A signal during open is retried, so -1 means a real failure and errno tells which.
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int RecordFileSystem::Close(int fd) {
    return ::close(fd);
}

// Not retried here: WritePending retries EINTR itself.
ssize_t RecordFileSystem::Write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int RecordFileSystem::Fdatasync(int fd) {
    return ::fdatasync(fd);
}

int RecordFileSystem::Fstat(int fd, struct stat* status) {
    return ::fstat(fd, status);
}

int RecordFileSystem::Stat(const std::string& path, struct stat* status) {
    return ::stat(path.c_str(), status);
}

int RecordFileSystem::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int RecordFileSystem::Mkdir(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode);
}

int RecordFileSystem::Flock(int fd, int operation) {
    int result = -1;
    do {
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

void RecordFileSystem::Complain(std::string_view line) {
    // One write, so that the line is not cut by other output to the same terminal.
    std::string text(line);
    text += '\n';
    // A complaint that fails to reach standard error has nowhere else to go.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

std::chrono::steady_clock::time_point RecordFileSystem::Now() {
    return std::chrono::steady_clock::now();
}

RecordFileSystem& PosixRecordFileSystem() {
    // Never deleted, so an object destroyed at exit that still holds this reference can go on
    // using it.
    static RecordFileSystem* const system = new RecordFileSystem;
    return *system;
}

}  // namespace quorvel
