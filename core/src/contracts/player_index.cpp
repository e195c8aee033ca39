// player_index.cpp — the identity index of one contract call. Usual case: one batched decode of
// every candidate (hundreds of thousands on a big save), then constant-time lookups.
#include "fm_core/contracts/player_index.hpp"

#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

IndexedPlayerLookup::IndexedPlayerLookup(std::span<const Player> rows) {
  by_identity_.reserve(rows.size());
  for (const Player& row : rows)
    by_identity_[Identity{row.first_name, row.last_name, row.birth}].push_back(row.addr);
}

Result<std::uint64_t> IndexedPlayerLookup::find(const Identity& identity) const {
  const auto it = by_identity_.find(identity);
  if (it == by_identity_.end() || it->second.empty()) return fail(player_not_found());
  if (it->second.size() > 1) return fail(player_ambiguous(it->second.size()));
  return it->second.front();
}

IndexedPlayerLookup index_players(const GameProcess& game,
                                  std::span<const std::uint64_t> candidates) {
  DecodeCaches caches;
  return IndexedPlayerLookup(decode_players(game, candidates, caches));
}

IndexedPlayerLookup index_players(const MemoryReader& mem,
                                  std::span<const std::uint64_t> candidates) {
  DecodeCaches caches;
  return IndexedPlayerLookup(decode_players(mem, candidates, caches));
}

}  // namespace fm_core
