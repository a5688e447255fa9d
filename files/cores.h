// The cores this process may run on: its affinity (taskset, a container's limit), else every
// core the system reports, and at least 1.
#pragma once

int usable_cores() noexcept;
