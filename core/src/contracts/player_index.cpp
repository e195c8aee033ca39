// player_index.cpp — the contract code's view of the identity index.
#include "fm_core/contracts/player_index.hpp"

#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

namespace {

// Gives one entry per row in the order of `rows`, duplicates included. The address travels with
// the name and birth, so a match leads back to the player.
std::vector<PlayerIdentity> identities_of(std::span<const Player> rows) {
  std::vector<PlayerIdentity> out;
  out.reserve(rows.size());
  for (const Player& row : rows)
    out.push_back({row.addr, Identity{row.first_name, row.last_name, row.birth}});
  return out;
}

}  // namespace

IndexedPlayerLookup::IndexedPlayerLookup(std::span<const Player> rows)
    : index_(identities_of(rows)) {}

IndexedPlayerLookup index_players(const GameProcess& game,
                                  std::span<const std::uint64_t> candidates) {
  return IndexedPlayerLookup(build_identity_index(game, candidates));
}

IndexedPlayerLookup index_players(const MemoryReader& mem,
                                  std::span<const std::uint64_t> candidates) {
  // The caches live for this one call, so nothing decoded here carries over to a later index.
  DecodeCaches caches;
  return IndexedPlayerLookup(decode_players(mem, candidates, caches));
}

}  // namespace fm_core
