#pragma once

// The program's own ICMP sockets, kept open from probe to probe: opening a socket and, for raw IPv4,
// compiling and attaching its kernel filter cost more than the echo on loopback itself.

#include <cstdint>

#include "platform/host_address.h"
#include "platform/icmp_socket.h"
#include "prober/echo_socket.h"

namespace quorvel::icmp {

// One socket of a kind and family for one probe, all to itself for as long as it is held: concurrent
// probes (an old poll worker still finishing while a new one runs) never read each other's queue. It
// is an idle socket of the process when there is one, else a new one; either way it comes with
// nothing queued and stamps receive times. A raw socket has an echo identifier of its own, as the kernel
// gives each datagram socket one, and keeps only echo replies carrying it. It goes back to the process when the probe
// is done, unless the probe found it doubtful.
class PooledSocket {
public:
    PooledSocket(SocketKind kind, HostAddress::Family family);
    ~PooledSocket();
    PooledSocket(const PooledSocket&) = delete;
    PooledSocket& operator=(const PooledSocket&) = delete;

    // The descriptor, or -1 when no socket could be opened (errno set).
    [[nodiscard]] int get() const noexcept { return fd_; }

    // The identifier of the echo requests to send on a raw socket; 0 for a datagram socket, whose
    // kernel puts its own in.
    [[nodiscard]] std::uint16_t identifier() const noexcept { return identifier_; }

    // The socket failed in a way that leaves its state in doubt: it is closed, not kept for others.
    void Discard() noexcept { doubtful_ = true; }

private:
    const prober::EchoSocketType& type_;
    int fd_ = -1;
    std::uint16_t identifier_ = 0;
    bool doubtful_ = false;
};

}  // namespace quorvel::icmp
