// player_index.hpp — the player lookup that contract preview, apply and undo use: the identity
// index of the editing area (every candidate of the call's one scan decoded once), seen through
// the contract code's `PlayerLookup`, so a call with many edits costs one pass over the players
// instead of one per edit. Built per call on the blocking worker and dropped at its end.
#pragma once

#include <cstdint>
#include <span>

#include "fm_core/contracts/contract.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class IndexedPlayerLookup : public PlayerLookup {
 public:
  IndexedPlayerLookup() = default;
  explicit IndexedPlayerLookup(IdentityIndex index) : index_(std::move(index)) {}
  // Indexes rows decoded already by their identity (each row's `addr`), in the given order.
  explicit IndexedPlayerLookup(std::span<const Player> rows);
  Result<std::uint64_t> find(const Identity& identity) const override {
    return lookup_identity(index_, identity);
  }
  const IdentityIndex& index() const { return index_; }

 private:
  IdentityIndex index_;
};

// The identity index of the attached game's candidates.
IndexedPlayerLookup index_players(const GameProcess& game,
                                  std::span<const std::uint64_t> candidates);
// The same over any memory (decoded one object at a time).
IndexedPlayerLookup index_players(const MemoryReader& mem,
                                  std::span<const std::uint64_t> candidates);

}  // namespace fm_core
