#include "prober/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace quorvel::prober {
namespace {

// Version 3 describes 64 capabilities in two 32-bit words per set.
using CapabilitySets = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

[[nodiscard]] bool GetCapabilities(CapabilitySets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, sets.data()) == 0;
}

[[nodiscard]] bool SetCapabilities(const CapabilitySets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, sets.data()) == 0;
}

constexpr unsigned kNetRawWord = CAP_NET_RAW / 32;
constexpr unsigned kNetRawBit = 1U << (CAP_NET_RAW % 32);

}  // namespace

bool RaiseNetRaw() {
    CapabilitySets sets{};
    if (!GetCapabilities(sets) || (sets[kNetRawWord].permitted & kNetRawBit) == 0) {
        return false;
    }
    sets[kNetRawWord].effective |= kNetRawBit;
    return SetCapabilities(sets);
}

bool ClearCapabilitySets() {
    // Ambient capabilities would survive an execve; clear them while the permitted set still allows.
    (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    const CapabilitySets none{};
    CapabilitySets now{};
    if (!SetCapabilities(none) || !GetCapabilities(now)) {
        return false;
    }
    // The kernel keeps the ambient set within permitted and inheritable, so it is empty with them.
    for (const __user_cap_data_struct& word : now) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
            return false;
        }
    }
    return true;
}

bool DropEveryCapability() {
    // Only a process holding CAP_SETPCAP (root) can narrow its bounding set; for everyone else it is
    // the permitted set, cleared below, that counts. Dropping needs CAP_SETPCAP, so it comes first.
    for (unsigned long capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        (void)::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    return ClearCapabilitySets() && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace quorvel::prober
