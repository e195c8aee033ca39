// heap_release.cpp — the allocator settings for loads and the release of free memory after a
// connect. Handing memory back walks every free block of each arena with that arena's lock held
// (some tens of milliseconds after a load of 200,000 players), and every call that allocates in
// the arena meanwhile waits for it. Run right after the answer, it held up the page's first
// calls (the status, the game date, the first rows); it runs once those are over, or when the
// next load starts, whichever comes first.
#include "commands/game_link/heap_release.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace app_lib::commands {

namespace {

// Whether a release is waiting, and the number of releases scheduled so far: a scheduled release
// runs only if it is still the latest and nothing ran the waiting one first.
std::atomic<bool>& release_waiting() {
  static std::atomic<bool> waiting{false};
  return waiting;
}
std::atomic<std::uint64_t>& releases_scheduled() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

// Blocks of 128 KiB and more (read buffers, candidate lists, index columns, the list's array)
// always get pages of their own, which go back to the system when freed, instead of holes in the
// heap between the small blocks of the list (glibc would otherwise raise that threshold as such
// blocks are freed).
void limit_heap_growth_once() {
#if defined(__GLIBC__)
  static const bool done = [] {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return true;
  }();
  (void)done;
#endif
}

void release_free_memory_later(shell::TaskRuntime& runtime) {
  // The count first: an earlier release's timer that fires in between then finds itself no
  // longer the latest, rather than running beside this answer.
  const std::uint64_t mine = ++releases_scheduled();
  release_waiting() = true;
  runtime.spawn_after(kHeapReleaseDelay, [mine] {
    if (releases_scheduled().load() == mine && release_waiting().exchange(false))
      release_free_memory();
  });
}

void release_waiting_now() {
  if (release_waiting().exchange(false)) release_free_memory();
}

}  // namespace app_lib::commands
