// player_index.hpp — the player lookup that contract preview, apply and undo use: every candidate
// of the call's one scan is decoded once into a map from identity to object addresses, so a call
// with many edits costs one pass over the players instead of one per edit. Built per call on the
// blocking worker and dropped at its end.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "fm_core/contracts/contract.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class GameProcess;

class IndexedPlayerLookup : public PlayerLookup {
 public:
  IndexedPlayerLookup() = default;
  // Indexes decoded rows by their identity (each row's `addr`), in the given order.
  explicit IndexedPlayerLookup(std::span<const Player> rows);
  Result<std::uint64_t> find(const Identity& identity) const override;
  std::size_t size() const { return by_identity_.size(); }

 private:
  std::unordered_map<Identity, std::vector<std::uint64_t>, IdentityHash> by_identity_;
};

// Decodes the candidates (batched reads, no contract data) and indexes them.
IndexedPlayerLookup index_players(const GameProcess& game,
                                  std::span<const std::uint64_t> candidates);
IndexedPlayerLookup index_players(const MemoryReader& mem,
                                  std::span<const std::uint64_t> candidates);

}  // namespace fm_core
