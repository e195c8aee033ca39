// scan.hpp — finds the objects of one class by scanning all committed, readable memory of the game
// for aligned 8-byte words equal to the class's virtual-table address. The result is candidates,
// not verified objects: every aligned copy of the value counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fm_core/game_link/process.hpp"

namespace fm_core {

inline constexpr std::uint64_t kScanChunkBytes = 0x100'0000;  // 16 MiB

// True for a committed region that is readable, not a guard page and not no-access.
bool region_is_scannable(const MemoryRegion& region);

// The scannable regions of the process, in ascending order, collected by one complete walk.
std::vector<MemoryRegion> scan_regions(const ProcessHandle& proc);

struct ScanStats {
  std::uint64_t bytes_read = 0;     // bytes of the chunks read whole
  std::uint64_t chunks_read = 0;    // chunks read whole
  std::uint64_t chunks_skipped = 0; // chunks that could not be read whole (their hits are lost)
};

struct ScanOptions {
  // Reading threads (the calling thread is one); while searching, each has a searching thread
  // beside it. 0: a few, chosen by the machine.
  unsigned threads = 0;
  // When false the chunks are only read, not searched (the baseline the benchmark compares with).
  bool search = true;
};

// The ascending, repeat-free list of 8-aligned addresses in the process's committed readable
// memory that hold `value` (little-endian). Never fails: regions and chunks that cannot be read
// whole are passed over.
std::vector<std::uint64_t> find_instances(const GameProcess& game, std::uint64_t value);
std::vector<std::uint64_t> find_instances(const ProcessHandle& proc, std::uint64_t value,
                                          const ScanOptions& options = {},
                                          ScanStats* stats = nullptr);
// The same search over regions collected already.
std::vector<std::uint64_t> find_instances_in(const ProcessHandle& proc,
                                             std::span<const MemoryRegion> regions,
                                             std::uint64_t value, const ScanOptions& options = {},
                                             ScanStats* stats = nullptr);

// The hits of one chunk: the search runs from the chunk's start, resumes 8 bytes after each
// occurrence (so occurrences never overlap), and keeps only occurrences at offsets divisible by 8.
// Gives offsets within `chunk`, ascending.
std::vector<std::size_t> chunk_hits(Bytes chunk, std::uint64_t value);

// The offsets of every aligned word equal to `value`, by the word loop that serves processors
// without 256-bit compares (the scan picks its loop at run time; tests check both).
std::vector<std::size_t> portable_word_hits(Bytes data, std::uint64_t value);

}  // namespace fm_core
