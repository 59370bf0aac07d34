#pragma once

// The system calls the prober may make once it serves requests. Its raw sockets are the one thing of
// worth it holds; should a request ever take over the process, the kernel refuses it anything beyond
// the few calls serving needs: no other socket, no socket option (IP_HDRINCL, SO_BROADCAST, a new
// filter), no file, no process.

#include <linux/filter.h>

#include <vector>

namespace quorvel::prober {

// A seccomp program of our own in classic BPF rather than libseccomp's: the prober, which holds a
// capability, links nothing beyond the C and C++ runtimes, and a list this short needs no compiler of
// filters. It is built from this build's system call numbers, accepts only the architecture the
// prober was built for (on x86-64 not the x32 numbers either) and ends the whole process on any call
// it does not list. The list is what serving uses after "ready": input and output, the echo sockets'
// sends and reads, poll, memory for the line buffers, the clock, and if_nametoindex's
// socket(AF_UNIX) + ioctl(SIOCGIFINDEX) + close for a zone given by name. With sanitizerCalls the
// calls a sanitizer's runtime makes for its reports and its leak check at exit are let through too.
[[nodiscard]] std::vector<sock_filter> ServingSyscallFilter(bool sanitizerCalls);

// True when this build runs under a sanitizer's runtime, whose calls the filter must let through.
[[nodiscard]] bool BuiltWithSanitizer();

// Installs ServingSyscallFilter(BuiltWithSanitizer()) for this thread, the prober's only one. Needs
// no_new_privs set. False when the kernel refused it.
[[nodiscard]] bool InstallServingSyscallFilter();

}  // namespace quorvel::prober
