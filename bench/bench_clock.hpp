// bench_clock.hpp — the wall clock every benchmark times its steps with.
#pragma once

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `start` to now.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace bench
