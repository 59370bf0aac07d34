#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The few system calls the record file needs, so that tests can count writes, fail one on purpose and
// move the clock. Each behaves like the POSIX call of the same name: -1 and errno on failure.
class RecordFileSystem {
public:
    virtual ~RecordFileSystem() = default;
    virtual int Open(const std::string& path, int flags, mode_t mode);
    virtual int Close(int fd);
    virtual ssize_t Write(int fd, const void* data, std::size_t size);
    virtual int Fdatasync(int fd);
    virtual int Fstat(int fd, struct stat* status);
    virtual int Stat(const std::string& path, struct stat* status);
    virtual int Rename(const std::string& from, const std::string& to);
    virtual int Mkdir(const std::string& path, mode_t mode);
    virtual int Flock(int fd, int operation);
    // One line for the user on standard error.
    virtual void Complain(std::string_view line);
    [[nodiscard]] virtual std::chrono::steady_clock::time_point Now();
};

[[nodiscard]] RecordFileSystem& PosixRecordFileSystem();

}  // namespace quorvel
