// player_decode_batch.cpp — decoding a whole scan's candidates from the attached game. Against a
// real process every read is a system call, so the reads that every object needs are made in
// batches (one system call for many ranges where the backend allows it): first the 968-byte
// object blocks, then the name cells not read before, then the heads of their contracts, then
// the contracts' clause lists. The
// decoder itself runs unchanged over a reader that answers those ranges from the batch and sends
// every other read (names, teams, nations, and any range a batch could not read) to the game.
// A large game is decoded in contiguous slices on several threads (reads of a process may run
// side by side); the rows come back in candidate order, exactly as one pass gives them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"
#include "prefetch_reader.hpp"
#include "slice_threads.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kDecodeBatch = 256;  // objects per batch (below the system's iovec limit)
constexpr std::size_t kContractHead = contract_layout::kClausesEnd + 8;  // block + list pointers

template <class T>
T batch_field(std::span<const std::byte> bytes, std::size_t off) {
  return read_or<T>(bytes, off);
}

// One slice of the candidates decoded on the calling thread, in order, into a list with room
// for `room` rows.
std::vector<Player> decode_slice(const GameProcess& game, std::span<const std::uint64_t> candidates,
                                 DecodeCaches& caches, std::size_t room) {
  std::vector<Player> rows;
  reserve_rows(rows, std::max(room, candidates.size()));
  PrefetchReader reader(game);
  std::vector<std::pair<std::uint64_t, std::size_t>> wanted;
  wanted.reserve(kDecodeBatch);

  for (std::size_t next = 0; next < candidates.size(); next += kDecodeBatch) {
    const auto batch = candidates.subspan(next, std::min(kDecodeBatch, candidates.size() - next));
    reader.clear();

    prefetch_blocks_and_name_cells(reader, batch, caches.names, wanted);

    if (caches.contract_vtable) {
      wanted.clear();
      for (const std::uint64_t addr : batch) {
        const auto block = reader.kept(addr, player_layout::kBlockSize);
        if (!block) continue;
        const auto contract = batch_field<std::uint64_t>(*block, player_layout::kContract);
        if (contract != 0) wanted.emplace_back(contract, kContractHead);
      }
      reader.prefetch(wanted);

      const auto contracts = wanted;
      wanted.clear();
      for (const auto& [contract, length] : contracts) {
        const auto head = reader.kept(contract, length);
        if (!head || batch_field<std::uint64_t>(*head, 0) != *caches.contract_vtable) continue;
        const auto first = batch_field<std::uint64_t>(*head, contract_layout::kClausesBegin);
        const auto last = batch_field<std::uint64_t>(*head, contract_layout::kClausesEnd);
        if (first == 0 || last < first || last - first == 0 ||
            last - first > contract_layout::kMaxClauseSpan)
          continue;
        wanted.emplace_back(first, static_cast<std::size_t>(last - first));
      }
      reader.prefetch(wanted);
    }

    for (const std::uint64_t addr : batch) decode_player_into(rows, reader, addr, caches);
  }
  return rows;
}

}  // namespace

std::vector<Player> decode_players(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches) {
  if (!game.is_open()) return {};
  const std::size_t slices = decode_slice_count(candidates.size());
  if (slices <= 1) return decode_slice(game, candidates, caches, candidates.size());

  // Contiguous slices in candidate order, each with caches of its own (seeded with the
  // caller's); the rows are joined in slice order, so the list is the one a single pass gives.
  const std::size_t per = (candidates.size() + slices - 1) / slices;
  std::vector<DecodeCaches> slice_caches(slices, caches);
  std::vector<std::vector<Player>> parts(slices);
  auto run = [&](std::size_t k) {
    const std::size_t begin = std::min(candidates.size(), k * per);
    const std::size_t end = std::min(candidates.size(), begin + per);
    // The first slice's list has room for every row: the others are moved onto its end.
    parts[k] = decode_slice(game, candidates.subspan(begin, end - begin), slice_caches[k],
                            k == 0 ? candidates.size() : 0);
  };
  detail::run_slices_on_threads(slices, run);

  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<Player> rows = std::move(parts[0]);
  rows.reserve(total);
  for (std::size_t k = 1; k < slices; ++k) {
    std::move(parts[k].begin(), parts[k].end(), std::back_inserter(rows));
    std::vector<Player>().swap(parts[k]);
  }
  for (auto& c : slice_caches) {
    caches.clubs.merge(c.clubs);
    caches.nations.merge(c.nations);
    caches.names.merge(c.names);
  }
  return rows;
}

}  // namespace fm_core
