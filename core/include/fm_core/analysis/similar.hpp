// similar.hpp — the players of the list most like one target: the same best position group,
// ranked by a weighted attribute distance (the ten key attributes of the target's best position
// weigh 2.5, the others 0.6) with a penalty for a different ability, on a scale of 0 to 100;
// `cheaper` marks close matches (70 or more) costing less than the target in estimated value and
// wage. One pass over the list; the caller holds it unchanged meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/analysis/filters.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

struct SimilarRow {
  std::uint64_t addr = 0;
  std::optional<std::uint32_t> uid;
  std::string name;  // "first_name last_name"
  std::optional<std::string> club;
  std::int32_t age = 0;
  std::vector<std::uint8_t> positions;
  std::optional<std::uint8_t> ca, pa;
  std::optional<std::uint64_t> est_value;
  std::optional<std::uint64_t> wage;  // absent when unknown or 0
  double similarity = 0;              // 0 .. 100, not rounded
  bool cheaper = false;
};

struct SimilarAnswer {
  std::uint64_t target_addr = 0;
  std::string target_name;
  std::string_view target_position;  // POSITION_NAMES label of the best position
  std::vector<SimilarRow> rows;      // at most kSimilarMaxRows
};

inline constexpr std::size_t kSimilarMaxRows = 50;

// The players most like the first player whose addr is `target_addr`, with the game date
// `date_text` for ages. "not_found" when there is no such player, when his best rating is 0 or
// he has no position group, or when he lacks his 47 attribute values.
Result<SimilarAnswer> similar_players(std::span<const Player> players, std::uint64_t target_addr,
                                      const SimilarFilter& filter,
                                      std::optional<std::string_view> date_text);

}  // namespace fm_core
