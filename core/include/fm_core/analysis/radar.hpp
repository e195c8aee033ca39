// radar.hpp — the young players of the list whose potential is high (150 or more) and well above
// their current ability (by 20 or more), aged 21 or younger on the game date, optionally narrowed
// to a club, a nation, a position group or an origin and without the players of an earlier
// snapshot; sorted by potential, then ability (both descending), then addr. One pass over the
// list; the caller holds it unchanged meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/analysis/filters.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/storage/snapshot_rows.hpp"

namespace fm_core {

struct RadarRow {
  std::uint64_t addr = 0;
  std::optional<std::uint32_t> uid;
  std::string name;  // "first_name last_name"
  std::optional<std::string> club;
  std::optional<std::string> nation;
  std::int32_t age = 0;
  std::vector<std::uint8_t> positions;  // 15 ratings, or empty
  std::uint8_t ca = 0;
  std::uint8_t pa = 0;
  Origin origin = Origin::Undetermined;
};

struct RadarAnswer {
  std::uint64_t total = 0;  // matches before the limit
  std::vector<RadarRow> rows;
};

inline constexpr std::uint32_t kRadarDefaultLimit = 200;

// The radar of `players` with the game date `date_text` (none: ages from 2027); `excluded`, when
// given, holds the identities of the snapshot named by `since_snapshot`.
RadarAnswer radar(std::span<const Player> players, const RadarFilter& filter,
                  std::optional<std::string_view> date_text, const IdentitySet* excluded);

}  // namespace fm_core
