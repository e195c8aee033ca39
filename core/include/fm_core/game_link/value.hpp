// value.hpp — three small pure functions of the player model: the "YYYY-MM-DD" date reader that
// every date comparison goes through, the position group of a player's best rating, and the
// market value estimate stored in `Player::est_value`. No state, no locks, no failures beyond
// an absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fm_core/game_link/player.hpp"

namespace fm_core {

// The year every age counts from when no game date is known.
inline constexpr std::int32_t DEFAULT_REFERENCE_YEAR = 2027;

struct Ymd {
  std::int32_t year = 0;
  std::uint32_t month = 0;  // 1..12
  std::uint32_t day = 0;    // 1..length of the month
  bool operator==(const Ymd&) const = default;
};

// Reads "YYYY-MM-DD" after trimming Unicode white space at both ends: exactly three parts split
// at '-', each an optional '+' and one or more decimal digits (leading zeros allowed); the year
// must fit a signed 32-bit value, month and day an unsigned 32-bit value, and together they must
// name a real day of the proleptic Gregorian calendar. Anything else gives nullopt.
std::optional<Ymd> parse_ymd(std::string_view text);

bool is_leap_year(std::int64_t year);
// Days in `month` (1..12) of `year`; 0 for a month outside 1..12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// The group of the highest of exactly 15 ratings (the first position on ties); nullopt for a
// list of another length or when the highest rating is 0.
std::optional<PositionGroup> best_position_group(std::span<const std::uint8_t> ratings);

// Market value estimate, 1000..500,000,000, or nullopt without both `ca` and `pa`. Ages count
// from `game_date` when it parses, else from DEFAULT_REFERENCE_YEAR.
std::optional<std::uint64_t> estimated_value(const Player& p,
                                             std::optional<std::string_view> game_date);

}  // namespace fm_core
