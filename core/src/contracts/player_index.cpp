// player_index.cpp — the contract code's view of the identity index.
#include "fm_core/contracts/player_index.hpp"

#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

IndexedPlayerLookup::IndexedPlayerLookup(std::span<const Player> rows) {
  index_.reserve(rows.size());
  for (const Player& row : rows)
    index_[Identity{row.first_name, row.last_name, row.birth}].push_back(row.addr);
}

IndexedPlayerLookup index_players(const GameProcess& game,
                                  std::span<const std::uint64_t> candidates) {
  return IndexedPlayerLookup(build_identity_index(game, candidates));
}

IndexedPlayerLookup index_players(const MemoryReader& mem,
                                  std::span<const std::uint64_t> candidates) {
  DecodeCaches caches;
  return IndexedPlayerLookup(decode_players(mem, candidates, caches));
}

}  // namespace fm_core
