// identity_index.cpp — the identity index over one scan and the object checks before a write.
#include "fm_core/editing/identity_index.hpp"

#include <string>

#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

IdentityIndex build_identity_index(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates) {
  DecodeCaches caches;
  std::vector<Player> rows = decode_players(game, candidates, caches);
  IdentityIndex index;
  index.reserve(rows.size());
  for (Player& p : rows) {
    Identity id{std::move(p.first_name), std::move(p.last_name), std::move(p.birth)};
    index[std::move(id)].push_back(p.addr);
  }
  return index;
}

Result<std::uint64_t> lookup_identity(const IdentityIndex& index, const Identity& id) {
  auto it = index.find(id);
  if (it == index.end() || it->second.empty())
    return fail("not_found", "no player matches identity");
  if (it->second.size() > 1)
    return fail("ambiguous_identity",
                std::to_string(it->second.size()) + " players match identity (ambiguous)");
  return it->second.front();
}

Result<std::uint64_t> verify_player_at(const GameProcess& game, std::uint64_t player_vtable,
                                       const IdentityIndex& index, const Identity& id) {
  auto addr = lookup_identity(index, id);
  if (!addr) return fail(addr.error().code);
  auto table = read_u64(game, *addr);
  if (!table || *table != player_vtable) return fail("stale_or_mismatch");
  auto player = read_player_at(game, *addr);
  if (!player || player->first_name != id.first_name || player->last_name != id.last_name ||
      player->birth != id.birth)
    return fail("stale_or_mismatch");
  return *addr;
}

}  // namespace fm_core
