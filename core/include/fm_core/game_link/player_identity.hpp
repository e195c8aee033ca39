// player_identity.hpp — the identity (first name, last name, birth) of player objects in the
// running game, read without the rest of the row. The identity index of every apply, preview,
// undo and contract call and the checks right before each write only compare identities, so they
// read the object's block and its two names and nothing else (no team, club, nation, contract).
// An object has an identity exactly when the full decoder (player_decode.hpp) gives it a row,
// and then that row's three texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

class GameProcess;

// An object address with the identity it decoded to.
struct PlayerIdentity {
  std::uint64_t addr = 0;
  Identity id;
};

// The identity of the object whose block (its first kBlockSize bytes) has been read already;
// false (and `out` untouched) when decode_player_block would give no row. Names go through
// `names`, the pass's cache.
bool identity_from_block(const MemoryReader& mem, std::uint64_t addr,
                         std::span<const std::byte> block, NameCells& names, Identity& out);

// The identity of the object at `addr`, read with fresh caches: present exactly when
// read_player_at gives a row, with that row's first_name, last_name and birth.
std::optional<Identity> read_identity_at(const MemoryReader& mem, std::uint64_t addr);

// True when the object at `addr` decodes to exactly `id` (read_identity_at, compared byte for
// byte); false when it decodes to another identity or to none.
bool holds_identity(const MemoryReader& mem, std::uint64_t addr, const Identity& id);

// The identities of every candidate in the given order, candidates that give no row dropped:
// the list decode_players gives, reduced to addresses and identities. Blocks, name cells and
// name strings are read in batches; a large game is split over several threads.
std::vector<PlayerIdentity> decode_identities(const GameProcess& game,
                                              std::span<const std::uint64_t> candidates);

}  // namespace fm_core
