// squad_gap.hpp — one club's players by position group, now or a number of years ahead (the last
// year of each player's realistic projection): per group the count, the mean age, the two best
// and the warnings thin (fewer than two), weak (the best more than 10 below the mean of the
// club's best eleven) and aging (players 33 or older). A club has a few dozen players, so one
// call projects at most that many; the caller holds the list unchanged meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/game_link/player.hpp"

namespace fm_core {

struct SquadPlayerRef {
  std::uint64_t addr = 0;
  std::string name;        // "first_name last_name"
  std::int32_t value = 0;  // ability for `top`, age for `aging`
};

struct SquadGroup {
  PositionGroup group = PositionGroup::GK;
  std::uint64_t count = 0;
  double avg_age = 0;                 // 0 without members
  std::vector<SquadPlayerRef> top;    // up to two, ability descending then addr ascending
  bool thin = false;                  // fewer than two members
  bool weak = false;                  // best ability below first11 - 10
  std::vector<SquadPlayerRef> aging;  // members 33 or older, in sorted order
};

struct SquadGap {
  double first11 = 0;              // mean ability of the best min(n, 11) members
  std::vector<SquadGroup> groups;  // the five groups in order; empty without members
};

// The squad gap of the players whose `club` equals `team` (same bytes). `years` 0 uses current
// values (players without `ca` are left out); 1 .. 5 the realistic projection (players that
// cannot be projected are left out). The caller checks `years` <= 5 first.
SquadGap squad_gap(std::span<const Player> players, std::string_view team, std::uint8_t years,
                   std::optional<std::string_view> date_text);

}  // namespace fm_core
