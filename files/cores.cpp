/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to the hardware count, with
 * 0 read as 1.
 */
#include "files/cores.h"

#include <sched.h>

#include <thread>

int usable_cores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return CPU_COUNT(&allowed);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}
