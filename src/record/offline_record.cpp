#include "record/offline_record.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/gbk.h"

namespace quorvel {
namespace {

// What a record that cannot be written keeps of earlier polls for the next try; beyond it the oldest
// lines go, so a disk that stays full does not grow the program.
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One box line as one record line: UTF-8, its CR LF replaced by LF, and a CR or LF inside it (a name
// may hold a lone LF) turned into a space so that it cannot split the line.
void AppendRecordLine(std::string& out, const std::string& gbkLine) {
    std::string_view line = gbkLine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::string utf8 = GbkToUtf8(line);
    for (char& c : utf8) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    out += utf8;
    out += '\n';
}

}  // namespace

OfflineRecord::OfflineRecord(std::string path, std::uint64_t rotateBytes, RecordFileSystem& system)
    : path_(std::move(path)), rotateBytes_(rotateBytes), system_(system) {}

OfflineRecord::~OfflineRecord() {
    CloseLog();
    if (lockFd_ >= 0) {
        system_.Close(lockFd_);
    }
}

void OfflineRecord::AppendPoll(std::span<const std::string> gbkLines) {
    const std::lock_guard lock(mutex_);
    // What is left from polls that could not be written is bounded; this poll's lines always go.
    if (pending_.size() > kMaxPendingBytes) {
        const std::size_t cut = pending_.find('\n', pending_.size() - kMaxPendingBytes - 1);
        pending_.erase(0, cut == std::string::npos ? pending_.size() : cut + 1);
    }
    for (const std::string& line : gbkLines) {
        AppendRecordLine(pending_, line);
    }
    if (!pending_.empty() && !WritePending()) {
        return;
    }
    const auto now = system_.Now();
    if (unsynced_ && (!lastSync_ || now - *lastSync_ >= std::chrono::seconds(1))) {
        Sync();
    }
}

void OfflineRecord::Flush() {
    const std::lock_guard lock(mutex_);
    if (unsynced_) {
        Sync();
    }
}

bool OfflineRecord::WritePending() {
    if (!OpenFiles()) {
        return false;
    }
    // Appends share the lock and a rotation takes it alone: after a rotation every copy of the
    // program sees the new file before it writes again, so none appends to offline.log.1.
    if (system_.Flock(lockFd_, LOCK_SH) != 0) {
        Fail("lock", errno);
        return false;
    }
    bool written = ReopenIfMoved() && RotateIfFull();
    while (written && !pending_.empty()) {
        // O_APPEND and one write for the whole poll: another copy's lines land before or after it.
        const ssize_t count = system_.Write(fd_, pending_.data(), pending_.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            Fail("write", count < 0 ? errno : ENOSPC);
            CloseLog();
            written = false;
            break;
        }
        pending_.erase(0, static_cast<std::size_t>(count));
        unsynced_ = true;
    }
    system_.Flock(lockFd_, LOCK_UN);
    if (written) {
        complained_ = false;
    }
    return written;
}

bool OfflineRecord::OpenFiles() {
    if (lockFd_ >= 0) {
        return true;
    }
    // Missing directories are made private, as the XDG base directories ask for.
    const std::string directory = ParentOf(path_);
    for (std::size_t slash = directory.find('/', 1); !directory.empty(); slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (system_.Mkdir(part, 0700) != 0 && errno != EEXIST) {
            Fail("make the folder of", errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    lockFd_ = system_.Open(path_ + ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        Fail("open", errno);
        return false;
    }
    return true;
}

bool OfflineRecord::ReopenIfMoved() {
    if (fd_ >= 0) {
        struct stat opened {};
        struct stat named {};
        if (system_.Fstat(fd_, &opened) == 0 && system_.Stat(path_, &named) == 0 && SameFile(opened, named)) {
            return true;
        }
        CloseLog();
    }
    fd_ = system_.Open(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        Fail("open", errno);
        return false;
    }
    return true;
}

bool OfflineRecord::RotateIfFull() {
    struct stat status {};
    if (system_.Fstat(fd_, &status) != 0) {
        Fail("look at", errno);
        return false;
    }
    if (static_cast<std::uint64_t>(status.st_size) < rotateBytes_) {
        return true;
    }
    // The shared lock becomes the exclusive one; flock may let another copy in between, which may
    // have rotated already, so the file is looked at again.
    if (system_.Flock(lockFd_, LOCK_EX) != 0) {
        Fail("lock", errno);
        return false;
    }
    if (!ReopenIfMoved()) {
        return false;
    }
    if (system_.Fstat(fd_, &status) != 0) {
        Fail("look at", errno);
        return false;
    }
    if (static_cast<std::uint64_t>(status.st_size) < rotateBytes_) {
        return true;
    }
    if (unsynced_) {
        Sync();
    }
    if (system_.Rename(path_, path_ + ".1") != 0) {
        Fail("rotate", errno);
        return false;
    }
    return ReopenIfMoved();
}

void OfflineRecord::Sync() {
    if (fd_ < 0) {
        return;
    }
    if (system_.Fdatasync(fd_) != 0) {
        Fail("sync", errno);
        return;
    }
    unsynced_ = false;
    lastSync_ = system_.Now();
}

void OfflineRecord::CloseLog() {
    if (fd_ >= 0) {
        system_.Close(fd_);
        fd_ = -1;
    }
}

void OfflineRecord::Fail(const char* what, int error) {
    if (complained_) {
        return;
    }
    complained_ = true;
    system_.Complain(std::string("quorvel: cannot ") + what + " the record " + path_ + ": " + std::strerror(error));
}

std::string RecordPathFrom(const char* xdgStateHome, const char* home) {
    const std::string tail = "/quorvel/offline.log";
    // A relative XDG_STATE_HOME is to be ignored, as an unset one.
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') {
        return xdgStateHome + tail;
    }
    if (home == nullptr || home[0] == '\0') {
        return {};
    }
    return std::string(home) + "/.local/state" + tail;
}

std::string RecordPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const struct passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return RecordPathFrom(std::getenv("XDG_STATE_HOME"), home);
}

}  // namespace quorvel
