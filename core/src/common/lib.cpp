// lib.cpp — the clock and the file-descriptor owner of the shared vocabulary.
#include "fm_core/common/lib.hpp"

#include <unistd.h>

#include <chrono>

namespace fm_core {

// Swaps an owned descriptor, closing the old one if non-negative, and reads the clock as
// 100-nanosecond ticks that convert to whole Unix seconds.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::int64_t system_time_filetime() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kFiletimeUnixEpoch + ns / 100;
}

std::int64_t filetime_to_unix_seconds(std::int64_t ticks) {
  // Ticks before the Unix epoch give 0, not a negative count.
  if (ticks < kFiletimeUnixEpoch) return 0;
  return (ticks - kFiletimeUnixEpoch) / 10'000'000;
}

std::int64_t unix_seconds_now() { return filetime_to_unix_seconds(system_time_filetime()); }

}  // namespace fm_core
