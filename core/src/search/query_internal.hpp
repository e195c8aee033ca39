// query_internal.hpp — pieces shared by the search's source files (reader, index, engine,
// sorts) that are no part of its public interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/game_link/player.hpp"

namespace fm_core::query_detail {

// The 7 hidden and 8 personality values of a player in EXTRA_VALUE_NAMES order, read straight
// from the record (the same values `hidden_or_personality_value` gives by name).
std::array<std::uint8_t, kHiddenCount + kPersonalityCount> extra_values(const Player& p);

// Index (0 = GK .. 14 = WB(R)) of the highest of the first 15 ratings, the lowest index on ties;
// SearchIndex::kNoPosition for an empty list.
std::uint8_t best_position_index(std::span<const std::uint8_t> ratings);

// One match waiting to be sorted: its sort key and its position in the player list.
struct KeyedMatch {
  std::uint32_t key;
  std::uint32_t row;
};

// Sorts `items` stably by key, ascending: fewer than 2 are left alone, 2 to 20 are sorted by
// insertion, more by a least-significant-digit radix sort. `max_key` bounds every key.
void stable_sort_by_key(std::vector<KeyedMatch>& items, std::uint32_t max_key);

}  // namespace fm_core::query_detail
