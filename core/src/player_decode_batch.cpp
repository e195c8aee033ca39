// player_decode_batch.cpp — decoding a whole scan's candidates from the attached game. The
// 968-byte object blocks are read in batches through the process handle (one system call for a
// batch on Linux); everything else an object points to is read one object at a time as usual.
#include <array>
#include <vector>

#include "fm_core/player_decode.hpp"
#include "fm_core/process.hpp"

namespace fm_core {
namespace {
constexpr std::size_t kBatch = 256;  // objects per batched read (below the system's iovec limit)
}  // namespace

std::vector<Player> decode_players(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches) {
  if (!game.is_open()) return {};
  std::vector<Player> rows;
  rows.reserve(candidates.size());
  std::vector<std::byte> blocks(kBatch * player_layout::kBlockSize);
  std::vector<ReadSpan> spans;
  spans.reserve(kBatch);

  std::size_t next = 0;
  while (next < candidates.size()) {
    const std::size_t count = std::min(kBatch, candidates.size() - next);
    spans.clear();
    for (std::size_t i = 0; i < count; ++i)
      spans.push_back(ReadSpan{candidates[next + i],
                               std::span(blocks.data() + i * player_layout::kBlockSize,
                                         player_layout::kBlockSize)});
    const std::size_t done = game.handle().read_spans(spans);
    for (std::size_t i = 0; i < done && i < count; ++i)
      if (auto p = decode_player_block(game, spans[i].addr, spans[i].out, caches))
        rows.push_back(std::move(*p));
    if (done >= count) {
      next += count;
      continue;
    }
    // The batch stopped at span `done`: that one object gets a read of its own (it gives no row
    // when it fails again), and the next batch starts after it.
    if (auto p = decode_player(game, candidates[next + done], caches)) rows.push_back(std::move(*p));
    next += done + 1;
  }
  return rows;
}

}  // namespace fm_core
