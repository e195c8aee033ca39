// slices.hpp — one pass of an analysis over a long list, cut into contiguous slices that run
// side by side: one per two cores, at least two and at most four, and a single slice (no thread)
// for short lists.
// Each slice returns its own result; the caller gets them in slice order, so joining them gives
// what one pass in list order would give. The analyses call it while they hold the list
// unchanged; the slices only read it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace fm_core {

// How many slices a pass over `count` items gets when each slice should hold at least
// `min_per_slice` of them: half the cores (the game itself runs beside us), at least two, so that
// a small machine walks long lists the same way as a large one, and at most four.
inline std::size_t slice_count(std::size_t count, std::size_t min_per_slice) {
  const std::size_t threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  return std::max<std::size_t>(1, std::min(threads, count / min_per_slice));
}

// job(k) for k = 0 .. slices - 1, all but the first on threads of their own; returns their
// results in k order once all have ended. An exception of a job reaches the caller.
template <class Job>
auto run_slices(std::size_t slices, const Job& job) {
  using Out = decltype(job(std::size_t{0}));
  std::vector<std::future<Out>> others;
  others.reserve(slices);
  for (std::size_t k = 1; k < slices; ++k)
    others.push_back(std::async(std::launch::async, [&job, k] { return job(k); }));
  std::vector<Out> out;
  out.reserve(slices);
  out.push_back(job(0));
  for (auto& f : others) out.push_back(f.get());
  return out;
}

// job(begin, end) over `count` items in contiguous slices of about the same size (see
// slice_count); the results in slice order.
template <class Job>
auto map_slices(std::size_t count, std::size_t min_per_slice, const Job& job) {
  const std::size_t slices = slice_count(count, min_per_slice);
  const std::size_t per = (count + slices - 1) / slices;
  return run_slices(slices, [&](std::size_t k) {
    const std::size_t begin = std::min(count, k * per);
    return job(begin, std::min(count, begin + per));
  });
}

// job(begin, end) over `count` items as map_slices cuts them, for jobs that return nothing
// (each writes its own part of something the caller owns).
template <class Job>
void for_each_slice(std::size_t count, std::size_t min_per_slice, const Job& job) {
  map_slices(count, min_per_slice, [&](std::size_t begin, std::size_t end) {
    job(begin, end);
    return true;
  });
}

// Moves the best min(n, size) of `items` under the strict total order `before` to the front, in
// that order, and drops the rest.
template <class T, class Before>
void keep_best(std::vector<T>& items, std::size_t n, const Before& before) {
  const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size()));
  std::partial_sort(items.begin(), end, items.end(), before);
  items.erase(end, items.end());
}

}  // namespace fm_core
