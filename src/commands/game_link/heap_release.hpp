// heap_release.hpp — keeping repeated connects from piling up idle memory. A load allocates and
// frees hundreds of megabytes on several threads; the allocator is set up once so that large
// blocks go back to the system when freed, and the free memory of every arena is handed back
// some time after each connect's answer. Used by connect; bench_connect waits for it.
#pragma once

#include <chrono>

#include "shell/runtime.hpp"

namespace app_lib::commands {

// How long after a connect's answer its free memory is handed back.
inline constexpr std::chrono::milliseconds kHeapReleaseDelay{2000};

// Sets the allocator up for loads (once per process; later calls do nothing).
void limit_heap_growth_once();

// Hands the free memory of every arena back to the system kHeapReleaseDelay from now, on a worker
// of `runtime`, unless a load starts first (see release_waiting_now) or a later call schedules
// another.
void release_free_memory_later(shell::TaskRuntime& runtime);

// A load starts: a release still waiting runs now, on the calling thread, before the load, while
// the page waits for the load's answer and not for the calls this release would hold up. So
// connects that follow each other closely still hand the memory back after each load.
void release_waiting_now();

}  // namespace app_lib::commands
