// fair_price.hpp — a player's wage valued against the wages of comparable players (same best
// position group, ability within 5, age within 2, a readable contract end): the spread of their
// wages, the median as fair wage, the deviation in percent and a label. The command copies only
// the target and the players that can be compared with it (`FairCopy`, a few dozen bytes each,
// a few thousand rows in a list of 200,000) under the Store lock and values the copy in a
// blocking job; the copy is two passes over the list's own fields, the valuation one pass over
// the copy plus a sort of the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

enum class FairLabel : std::uint8_t { Overpaid, Underpaid, Fair, InsufficientData };
const char* fair_label_name(
    FairLabel label);  // "overpaid", "underpaid", "fair", "insufficient_data"

struct FairPrice {
  std::optional<std::uint64_t> fair_wage;
  std::uint64_t pool_size = 0;
  std::optional<double> delta_pct;
  FairLabel label = FairLabel::InsufficientData;
  std::optional<std::uint64_t> wage_min, wage_q1, wage_median, wage_q3, wage_max;
};

// What the valuation reads of one player.
struct FairRow {
  std::uint64_t addr = 0;
  std::uint64_t wage = 0;  // 0: unknown
  std::optional<std::uint8_t> ca;
  std::optional<PositionGroup> group;  // best_position_group of the ratings
  std::uint16_t birth_year = 0;
  std::string birth;
};

// What one valuation reads of the list: the target (the first player whose addr is the player
// id) and, when the target has a wage above 0, a ca and a position group, every other player
// that passes all tests of its pool but the age (which needs the game date, read later): a wage
// above 0, a ca within 5 of the target's, the target's group, a contract end that reads as a
// date of 1950 or later; in list order.
struct FairCopy {
  std::optional<FairRow> target;
  std::vector<FairRow> candidates;
};

// The copy for `player_id`; the caller holds the list unchanged meanwhile.
FairCopy fair_copy(std::span<const Player> players, std::uint64_t player_id);

// The valuation of the copy's target with the game date `date_text`. Errors:
// "player_not_found", "no_data" (no wage). Too few comparable players (under 10), or a target
// without ca or group, give the label insufficient_data.
Result<FairPrice> fair_price_of(const FairCopy& copy, std::optional<std::string_view> date_text);

}  // namespace fm_core
