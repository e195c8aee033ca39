// huge_pages.hpp — advice for a large buffer that is about to be written for the first time.
// Filling a fresh list of a few hundred thousand rows (or their JSON text) costs one page fault
// per 4 KiB on first write, and on a busy machine those faults cost more than the work itself;
// with transparent huge pages one fault maps 2 MiB. Advice only: contents and results are
// unchanged, and where the system has no such advice nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace fm_core {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes). Buffers under
// 4 MiB are left alone: they would gain at most one huge page. The range must lie inside one
// live allocation of the caller.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * kHugePage) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace fm_core
