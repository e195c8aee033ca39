// slice_threads.hpp — inside game_link: running the slices of a batched read side by side. Used by
// the player decode and the identity read, which cut their candidates into contiguous slices and
// join the results in slice order.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace fm_core::detail {

// Calls run(k) for k = 0 .. slices - 1: slice 0 on the calling thread, the others on threads of
// their own. When the system gives no more threads, the calling thread runs the slices left over.
// Returns once every slice has ended.
template <class Run>
void run_slices_on_threads(std::size_t slices, const Run& run) {
  std::vector<std::thread> workers;
  workers.reserve(slices > 0 ? slices - 1 : 0);
  std::size_t next = 1;
  try {
    for (; next < slices; ++next) workers.emplace_back(run, next);
  } catch (const std::system_error&) {
    // No thread to be had: the calling thread runs the slices left over.
  }
  run(0);
  for (std::size_t k = next; k < slices; ++k) run(k);
  for (auto& w : workers) w.join();
}

}  // namespace fm_core::detail
