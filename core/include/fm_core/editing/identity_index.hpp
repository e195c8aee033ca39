// identity_index.hpp — finding the one live player object that carries an identity (first name,
// last name, birth) among the candidates of a memory scan, and checking before a write that an
// address still holds that player. The index is built once per apply, preview or undo call from
// the batched identity reads of every candidate (a few system calls for thousands of objects), and
// dropped at the call's end; lookups are then hash probes. The game runs on meanwhile, so every
// writer re-checks the object itself (`verify_player_at`, `guarded_write`) right before it writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Identity → the addresses of the objects that decoded to it, in scan order. The rows of one
// scan (200,000 for a large game) kept in one list with an open-addressing table of their
// positions, so building costs no allocation per object; immutable once built.
class IdentityIndex {
 public:
  IdentityIndex() = default;
  // Indexes `rows`, each an address and the identity it decoded to, given in scan order.
  explicit IdentityIndex(std::vector<PlayerIdentity> rows);

  // The addresses of the rows whose identity equals `id` byte for byte, in scan order.
  std::vector<std::uint64_t> addresses(const Identity& id) const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<PlayerIdentity> rows_;
  std::vector<std::size_t> hashes_;  // IdentityHash of each row
  std::vector<std::uint32_t> slots_;  // row + 1, or 0 for an empty slot; a power of two long
};

// Reads every candidate's identity (objects that do not decode are passed over) and groups the
// addresses by identity. Two objects with one identity both stay.
IdentityIndex build_identity_index(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates);

// The one address of `id`. Errors: code "not_found" with detail "no player matches identity";
// code "ambiguous_identity" with detail "{n} players match identity (ambiguous)".
Result<std::uint64_t> lookup_identity(const IdentityIndex& index, const Identity& id);

// Whether the object at `addr` still holds the player class's table (`player_vtable`) and
// decodes to `id`, and if not, which of the two failed.
enum class PlayerCheck { holds, vtable_mismatch, identity_mismatch };
PlayerCheck check_player_at(const GameProcess& game, std::uint64_t player_vtable,
                            std::uint64_t addr, const Identity& id);

// The same check for many objects at once (`ids[i]` expected at `addrs[i]`): their tables and
// identities are read in batches, a few system calls for thousands of objects.
std::vector<PlayerCheck> check_players_at(const GameProcess& game, std::uint64_t player_vtable,
                                          std::span<const std::uint64_t> addrs,
                                          std::span<const Identity> ids);

// `width` bytes at every address, read in as few batched reads as the backend allows: the bytes
// one after the other in `bytes`, and whether each value was read whole in `read`.
struct BatchRead {
  std::vector<std::byte> bytes;
  std::vector<bool> read;
};
BatchRead read_in_batches(const GameProcess& game, std::span<const std::uint64_t> addrs,
                          std::size_t width);

// The address of `id` after checking that it still holds the player class's table and decodes
// to `id`. Error codes: "not_found", "ambiguous_identity", "stale_or_mismatch".
Result<std::uint64_t> verify_player_at(const GameProcess& game, std::uint64_t player_vtable,
                                       const IdentityIndex& index, const Identity& id);

}  // namespace fm_core
