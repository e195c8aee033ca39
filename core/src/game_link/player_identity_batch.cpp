// player_identity_batch.cpp — the identities of a whole scan's candidates, for the identity index
// of an apply, a preview, an undo or a contract call. Per batch of objects: one batched read of
// their blocks, one of the name cells not seen before, one of the name strings behind them; then
// each identity is taken from memory. A string the batch could not read whole (near the end of a
// readable region) is read by the decoder's own path, so the answer is the one a plain pass
// gives. Usual case: 200,000 candidates in a few thousand system calls, split over up to four
// threads in contiguous slices whose lists are joined in candidate order.
#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/game_link/process.hpp"
#include "prefetch_reader.hpp"
#include "slice_threads.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kIdentityBatch = 256;  // objects per batch (below the system's iovec limit)
// A name string's usual single read: its length word and the longest name.
constexpr std::size_t kNameRead = 4 + player_layout::kMaxNameString;

using Wanted = std::vector<std::pair<std::uint64_t, std::size_t>>;

std::uint64_t word_at(std::span<const std::byte> bytes, std::size_t off) {
  return read_or<std::uint64_t>(bytes, off);
}

std::vector<PlayerIdentity> identity_slice(const GameProcess& game,
                                           std::span<const std::uint64_t> candidates) {
  std::vector<PlayerIdentity> out;
  out.reserve(candidates.size());
  NameCells names;
  PrefetchReader reader(game);
  Wanted wanted;
  Wanted cells;
  wanted.reserve(kIdentityBatch);
  std::array<std::byte, player_layout::kBlockSize> single;

  for (std::size_t next = 0; next < candidates.size(); next += kIdentityBatch) {
    const auto batch = candidates.subspan(next, std::min(kIdentityBatch, candidates.size() - next));
    reader.clear();

    // The blocks and the name cells this pass has not read yet, then the strings behind them.
    prefetch_blocks_and_name_cells(reader, batch, names, cells);
    wanted.clear();
    for (const auto& [cell, length] : cells) {
      const auto word = reader.kept(cell, length);
      if (!word) continue;
      const std::uint64_t text = word_at(*word, 0);
      if (text != 0) wanted.emplace_back(text, kNameRead);
    }
    without_repeats(wanted);
    reader.prefetch(wanted);

    for (const std::uint64_t addr : batch) {
      // A block the batch could not read is asked of the game once more, as a plain pass does.
      std::span<const std::byte> block;
      if (const auto kept = reader.kept(addr, player_layout::kBlockSize)) {
        block = *kept;
      } else if (checked_add<std::uint64_t>(addr, player_layout::kBlockSize) &&
                 reader.read(addr, std::span(single))) {
        block = single;
      } else {
        continue;
      }
      PlayerIdentity row{addr, {}};
      if (identity_from_block(reader, addr, block, names, row.id)) out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace

std::vector<PlayerIdentity> decode_identities(const GameProcess& game,
                                              std::span<const std::uint64_t> candidates) {
  if (!game.is_open()) return {};
  const std::size_t slices = decode_slice_count(candidates.size());
  if (slices <= 1) return identity_slice(game, candidates);

  const std::size_t per = (candidates.size() + slices - 1) / slices;
  std::vector<std::vector<PlayerIdentity>> parts(slices);
  auto run = [&](std::size_t k) {
    const std::size_t begin = std::min(candidates.size(), k * per);
    const std::size_t end = std::min(candidates.size(), begin + per);
    parts[k] = identity_slice(game, candidates.subspan(begin, end - begin));
  };
  detail::run_slices_on_threads(slices, run);

  std::vector<PlayerIdentity> rows = std::move(parts[0]);
  std::size_t total = rows.size();
  for (std::size_t k = 1; k < slices; ++k) total += parts[k].size();
  rows.reserve(total);
  for (std::size_t k = 1; k < slices; ++k)
    std::move(parts[k].begin(), parts[k].end(), std::back_inserter(rows));
  return rows;
}

}  // namespace fm_core
