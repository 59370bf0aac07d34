#pragma once

namespace quorvel {

// True when the scheduler may run this process on more than one CPU at a time. It reads the affinity
// mask, not the number of CPUs online: taskset and cgroup cpusets leave every CPU online. Asked once;
// the answer holds for the life of the process.
[[nodiscard]] bool MayRunOnSeveralCpus();

}  // namespace quorvel
