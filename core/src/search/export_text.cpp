// export_text.cpp — the slices an export's rows are written in, side by side on threads of their
// own.
#include "export_text.hpp"

#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace fm_core::export_detail {

std::size_t slice_count(std::size_t count) {
  constexpr std::size_t kMinPerSlice = 2048;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, std::size_t{8}, count / kMinPerSlice}));
}

void run_in_slices(std::size_t count,
                   const std::function<void(std::size_t, std::size_t, std::size_t)>& slice) {
  const std::size_t slices = slice_count(count);
  const std::size_t per = (count + slices - 1) / slices;
  const auto run = [&](std::size_t k) {
    const std::size_t begin = std::min(count, k * per);
    slice(k, begin, std::min(count, begin + per));
  };
  std::vector<std::future<void>> others;
  try {
    for (std::size_t k = 1; k < slices; ++k) {
      others.push_back(std::async(std::launch::async, run, k));
    }
  } catch (const std::system_error&) {
    // No thread to be had: the slices not started are run here.
  }
  run(0);
  for (std::size_t k = others.size() + 1; k < slices; ++k) run(k);
  for (auto& f : others) f.get();
}

}  // namespace fm_core::export_detail
