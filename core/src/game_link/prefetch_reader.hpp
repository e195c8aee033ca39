// prefetch_reader.hpp — a memory reader over the attached game that answers ranges read ahead
// in batches (one system call for many ranges where the backend allows it) from memory and sends
// every other read to the game. The batched decoders (whole rows and identities alone) read each
// batch's object blocks, name cells and strings through it. Owned by one decoding thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Ranges read ahead in batches, answered from memory; anything else goes to the game.
class PrefetchReader final : public MemoryReader {
 public:
  explicit PrefetchReader(const GameProcess& game) : game_(game) {}

  // Forgets the kept ranges; the buffers stay allocated for the next batch.
  void clear() {
    ranges_.clear();
    used_ = 0;
  }

  // Reads the (address, length) ranges in as few batched reads as the backend allows and keeps
  // those read whole; a range that fails is simply not kept.
  void prefetch(const std::vector<std::pair<std::uint64_t, std::size_t>>& wanted) {
    std::size_t total = 0;
    for (const auto& w : wanted) total += w.second;
    // Each call reads into a buffer of its own, which stays in place until the next clear (kept
    // ranges point into it; moving the outer list does not move the buffers).
    if (used_ == buffers_.size()) buffers_.emplace_back();
    std::vector<std::byte>& buffer = buffers_[used_++];
    buffer.resize(total);
    std::vector<ReadSpan> spans;
    spans.reserve(wanted.size());
    std::size_t offset = 0;
    for (const auto& [addr, length] : wanted) {
      spans.push_back(ReadSpan{addr, std::span(buffer.data() + offset, length)});
      offset += length;
    }
    std::size_t next = 0;
    while (next < spans.size()) {
      const std::size_t done = game_.handle().read_spans(std::span(spans).subspan(next));
      for (std::size_t i = next; i < next + done && i < spans.size(); ++i)
        ranges_.emplace(spans[i].addr, spans[i].out);
      next += done + 1;  // past the span that stopped the batch
    }
  }

  // The bytes kept for a range read ahead at `addr`, when at least `length` of them; no game read.
  std::optional<std::span<const std::byte>> kept(std::uint64_t addr, std::size_t length) const {
    const auto it = ranges_.find(addr);
    if (it == ranges_.end() || it->second.size() < length) return std::nullopt;
    return it->second.first(length);
  }

  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    if (const auto it = ranges_.find(addr); it != ranges_.end() && out.size() <= it->second.size()) {
      if (!out.empty()) std::memcpy(out.data(), it->second.data(), out.size());
      return ok();
    }
    return game_.read(addr, out);
  }

 private:
  const GameProcess& game_;
  std::vector<std::vector<std::byte>> buffers_;  // the first used_ hold this batch's ranges
  std::size_t used_ = 0;
  std::unordered_map<std::uint64_t, std::span<const std::byte>> ranges_;
};

// Sorts ranges by address and keeps one per address (the game shares name cells and strings).
inline void without_repeats(std::vector<std::pair<std::uint64_t, std::size_t>>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               ranges.end());
}

// Reads the blocks of a batch of player objects, then the name cells among them that `names`
// does not hold yet. `wanted` is scratch; it ends holding the cells asked for, by address and
// without repeats. (The strings behind the cells are left to the caller: their length is not
// known before, and a longest-name read may run off the memory.)
inline void prefetch_blocks_and_name_cells(
    PrefetchReader& reader, std::span<const std::uint64_t> batch, const NameCells& names,
    std::vector<std::pair<std::uint64_t, std::size_t>>& wanted) {
  wanted.clear();
  for (const std::uint64_t addr : batch) wanted.emplace_back(addr, player_layout::kBlockSize);
  reader.prefetch(wanted);
  wanted.clear();
  for (const std::uint64_t addr : batch) {
    const auto block = reader.kept(addr, player_layout::kBlockSize);
    if (!block) continue;
    for (const std::size_t off : {player_layout::kFirstNameCell, player_layout::kLastNameCell}) {
      const auto cell = read_or<std::uint64_t>(*block, off);
      if (cell != 0 && !names.contains(cell)) wanted.emplace_back(cell, 8);
    }
  }
  without_repeats(wanted);
  reader.prefetch(wanted);
}

// How many slices (threads) decode `count` candidates: one per core up to four, each with at
// least a few thousand candidates so that a small game is not split at all. Each slice reads the
// clubs, nations and names it meets once for itself, so more slices cost more reads in all.
inline std::size_t decode_slice_count(std::size_t count) {
  constexpr std::size_t kMinPerSlice = 4096;
  constexpr std::size_t kMaxSlices = 4;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, kMaxSlices, count / kMinPerSlice}));
}

}  // namespace fm_core
