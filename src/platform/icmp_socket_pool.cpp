#include "platform/icmp_socket_pool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "prober/echo_socket.h"

namespace quorvel::icmp {
namespace {

// Normally one poll probes at a time, one server after another, and so needs one socket of a kind and
// family; a second covers an old poll worker still finishing while a new one runs. More would only sit
// idle.
constexpr std::size_t kMaxIdle = 2;

// The network namespace the calling thread sends in. A socket stays in the namespace it was opened in,
// so a thread in another one must never be handed it. Only tests move threads between namespaces, and
// each does so before that thread's first probe, so the thread asks once. Without /proc every thread
// counts as one namespace, which the program, never leaving its namespace, is anyway.
[[nodiscard]] ino_t ThreadNetwork() {
    thread_local const ino_t network = [] {
        struct stat status {};
        return ::stat("/proc/thread-self/ns/net", &status) == 0 ? status.st_ino : ino_t{0};
    }();
    return network;
}

// Every raw socket of the host gets a copy of every echo reply. Were the process's raw sockets to share
// one identifier, a probe held up on a busy machine would find its queue filled with the replies to
// concurrent probes until its own was dropped, and idle sockets would queue them all. So each raw
// socket has an identifier of its own, as the kernel gives each datagram socket one.
[[nodiscard]] std::uint16_t NextRawIdentifier() {
    static std::atomic<std::uint16_t> opened{0};
    return static_cast<std::uint16_t>(ProcessIdentifier() + opened.fetch_add(1, std::memory_order_relaxed));
}

[[nodiscard]] int OpenForProbes(const prober::EchoSocketType& type, std::uint16_t& identifier) {
    const int fd = prober::OpenEchoSocket(type);
    if (fd < 0) {
        return -1;
    }
    identifier = type.filtered ? NextRawIdentifier() : 0;
    prober::PrepareForEcho(fd, type, identifier);
    return fd;
}

class SocketPool {
public:
    // An idle socket of the calling thread's namespace and its identifier, or -1.
    [[nodiscard]] int Take(const prober::EchoSocketType& type, std::uint16_t& identifier) {
        const ino_t network = ThreadNetwork();
        const std::lock_guard lock{mutex_};
        Shelf& shelf = shelves_[type.row];
        // The one given back last first: it is the one most likely to have nothing queued.
        for (std::size_t i = shelf.count; i-- > 0;) {
            if (shelf.idle[i].network == network) {
                const int fd = shelf.idle[i].fd;
                identifier = shelf.idle[i].identifier;
                for (std::size_t j = i + 1; j < shelf.count; ++j) {
                    shelf.idle[j - 1] = shelf.idle[j];
                }
                --shelf.count;
                return fd;
            }
        }
        return -1;
    }

    void GiveBack(const prober::EchoSocketType& type, int fd, std::uint16_t identifier) {
        const ino_t network = ThreadNetwork();
        std::array<int, kMaxIdle + 1> surplus{};
        std::size_t surplusCount = 0;
        {
            const std::lock_guard lock{mutex_};
            Shelf& shelf = shelves_[type.row];
            // Sockets of a namespace that no longer probes would keep it alive for nothing: the
            // latest namespace to give one back is the one that keeps its sockets.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < shelf.count; ++i) {
                if (shelf.idle[i].network == network) {
                    shelf.idle[kept++] = shelf.idle[i];
                } else {
                    surplus[surplusCount++] = shelf.idle[i].fd;
                }
            }
            shelf.count = kept;
            if (shelf.count < kMaxIdle) {
                shelf.idle[shelf.count++] = {fd, network, identifier};
            } else {
                surplus[surplusCount++] = fd;
            }
        }
        for (std::size_t i = 0; i < surplusCount; ++i) {
            ::close(surplus[i]);
        }
    }

private:
    struct Idle {
        int fd = -1;
        ino_t network = 0;
        std::uint16_t identifier = 0;
    };
    struct Shelf {
        std::array<Idle, kMaxIdle> idle{};
        std::size_t count = 0;
    };

    std::mutex mutex_;
    std::array<Shelf, prober::kEchoSocketTypes> shelves_{};
};

[[nodiscard]] SocketPool& ProcessSocketPool() {
    // Never destroyed: poll workers that nobody joins may still probe while the process ends.
    static auto* pool = new SocketPool;
    return *pool;
}

}  // namespace

PooledSocket::PooledSocket(SocketKind kind, HostAddress::Family family)
    : type_(prober::EchoSocketTypeOf(kind, AddressFamily(family))) {
    fd_ = ProcessSocketPool().Take(type_, identifier_);
    if (fd_ >= 0 && !prober::DrainQueue(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        fd_ = OpenForProbes(type_, identifier_);
        if (fd_ >= 0 && !prober::DrainQueue(fd_)) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            errno = error;
        }
    }
}

PooledSocket::~PooledSocket() {
    if (fd_ < 0) {
        return;
    }
    if (!doubtful_) {
        try {
            ProcessSocketPool().GiveBack(type_, fd_, identifier_);
            return;
        } catch (...) {
            // A failed lock: the socket is simply not kept.
        }
    }
    ::close(fd_);
}

}  // namespace quorvel::icmp
