/*
 * Reads the process's CPU affinity mask once and caches whether it allows more than one CPU.
 */
#include "platform/cpu_affinity.h"

#include <sched.h>

namespace quorvel {

bool MayRunOnSeveralCpus() {
    static const bool several = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
    return several;
}

}  // namespace quorvel
