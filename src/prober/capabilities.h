#pragma once

// The prober's rights, handled with the raw system calls so that it needs no library beyond libc.
// Like iputils' ping it is installed with cap_net_raw in its permitted set only: the right is raised
// while the sockets are opened and then given up for good, before a single request is read.

namespace quorvel::prober {

// Puts CAP_NET_RAW into the effective set when the permitted set has it. False when it does not (a
// file system that lost the capability, or a plain copy); opening raw sockets may then still work for
// root, and fails otherwise.
bool RaiseNetRaw();

// Clears the effective, permitted, inheritable and ambient sets of the calling thread. It leaves the
// bounding set and no_new_privs alone, so that a program it then starts can still gain the rights of
// its file. True when every set reads back empty.
[[nodiscard]] bool ClearCapabilitySets();

// ClearCapabilitySets, and the bounding set too as far as we may, and sets no_new_privs so that
// nothing this process could ever execute gains a right. True only when every set reads back empty.
[[nodiscard]] bool DropEveryCapability();

}  // namespace quorvel::prober
