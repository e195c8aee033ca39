// similar.cpp — ranking the players like a target. Candidates of other groups are dropped before
// any distance is computed; the best 50 are picked with a partial sort under a total order
// (similarity descending by the floats' total order, then addr). A long list is walked in slices
// side by side, each keeping its own best 50.
#include "fm_core/analysis/similar.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>

#include "fm_core/analysis/age.hpp"
#include "fm_core/analysis/tables.hpp"
#include "fm_core/game_link/value.hpp"
#include "slices.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kMinSimilarPlayersPerSlice = 16384;

struct SimilarEntry {
  const Player* player;
  double similarity;
  bool cheaper;
};

// std::strong_order of two doubles: -0 before +0, NaN after everything (never met here).
bool more_similar(const SimilarEntry& a, const SimilarEntry& b) {
  const auto order = std::strong_order(a.similarity, b.similarity);
  if (order != 0) return order > 0;
  return a.player->addr < b.player->addr;
}

bool has_wage(const std::optional<std::uint64_t>& wage) { return wage && *wage != 0; }

bool is_cheaper(double similarity, const Player& candidate, const Player& target) {
  if (!(similarity >= 70)) return false;
  if (target.est_value) {
    if (!candidate.est_value || *candidate.est_value >= *target.est_value) return false;
  } else if (!has_wage(target.wage)) {
    return false;
  }
  if (has_wage(target.wage) && (!has_wage(candidate.wage) || *candidate.wage >= *target.wage))
    return false;
  return true;
}

}  // namespace

Result<SimilarAnswer> similar_players(std::span<const Player> players, std::uint64_t target_addr,
                                      const SimilarFilter& filter,
                                      std::optional<std::string_view> date_text) {
  const Player* target = nullptr;
  for (const Player& p : players)
    if (p.addr == target_addr) {
      target = &p;
      break;
    }
  if (target == nullptr || target->positions.empty()) return fail("not_found");
  std::size_t best = 0;
  for (std::size_t i = 1; i < target->positions.size(); ++i)
    if (target->positions[i] > target->positions[best]) best = i;
  const std::optional<PositionGroup> group = best_position_group(target->positions);
  if (target->positions[best] == 0 || !group) return fail("not_found");
  const std::string_view label = POSITION_NAMES[best];

  std::array<double, kAttributeCount> weights;
  weights.fill(0.6);
  if (const PositionKeys* keys = position_keys(label))
    for (std::size_t i = 0; i < kAttributeCount; ++i)
      for (std::string_view name : keys->attributes)
        if (name == ATTRIBUTE_TABLE[i].name) weights[i] = 2.5;
  double weight_sum = 0;
  for (double w : weights) weight_sum += w;
  if (target->attrs.size() != kAttributeCount) return fail("not_found");

  const AgeReference ref = age_reference(date_text);
  // The entry of one player, when he is considered and kept.
  const auto entry_of = [&](const Player& p) -> std::optional<SimilarEntry> {
    // The group first: it rules out most players, and the ratings lie next to `ca` in the row.
    if (best_position_group(p.positions) != group) return std::nullopt;
    if (p.addr == target->addr || p.attrs.size() != kAttributeCount) return std::nullopt;
    // The age reads the birth text: only when a bound needs it here, else for the answered rows.
    if (filter.age_min || filter.age_max) {
      const std::int32_t age = age_on(p, ref);
      if (filter.age_min && age < *filter.age_min) return std::nullopt;
      if (filter.age_max && age > *filter.age_max) return std::nullopt;
    }
    if (filter.ca_min && (!p.ca || *p.ca < *filter.ca_min)) return std::nullopt;
    if (filter.value_max && (!p.est_value || *p.est_value > *filter.value_max))
      return std::nullopt;
    if (filter.wage_max && (!has_wage(p.wage) || *p.wage > *filter.wage_max)) return std::nullopt;

    double distance = 0;
    for (std::size_t i = 0; i < kAttributeCount; ++i)
      distance +=
          std::fabs(static_cast<double>(p.attrs[i]) - static_cast<double>(target->attrs[i])) *
          weights[i];
    const double penalty = p.ca && target->ca ? 0.5 * std::abs(int{*p.ca} - int{*target->ca}) : 0.0;
    double s = ((distance / weight_sum) / -6 + 1) * 100 - penalty;
    s = std::min(100.0, std::max(0.0, s));
    const bool cheaper = is_cheaper(s, p, *target);
    if (filter.cheaper_only && !cheaper) return std::nullopt;
    return SimilarEntry{&p, s, cheaper};
  };
  // Each slice keeps its own best rows; the best of all are among those, and the order is
  // total, so the rows do not depend on the cut.
  const std::vector<std::vector<SimilarEntry>> slices =
      map_slices(players.size(), kMinSimilarPlayersPerSlice, [&](std::size_t begin, std::size_t end) {
        std::vector<SimilarEntry> kept;
        for (const Player& p : players.subspan(begin, end - begin))
          if (const std::optional<SimilarEntry> entry = entry_of(p)) kept.push_back(*entry);
        keep_best(kept, kSimilarMaxRows, more_similar);
        return kept;
      });
  std::vector<SimilarEntry> entries;
  for (const std::vector<SimilarEntry>& slice : slices)
    entries.insert(entries.end(), slice.begin(), slice.end());
  keep_best(entries, kSimilarMaxRows, more_similar);
  const std::size_t n = entries.size();
  SimilarAnswer out;
  out.target_addr = target->addr;
  out.target_name = target->first_name + " " + target->last_name;
  out.target_position = label;
  out.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Player& p = *entries[i].player;
    out.rows.push_back(SimilarRow{p.addr, p.uid, p.first_name + " " + p.last_name, p.club,
                                  age_on(p, ref), p.positions, p.ca, p.pa, p.est_value,
                                  has_wage(p.wage) ? p.wage : std::nullopt, entries[i].similarity,
                                  entries[i].cheaper});
  }
  return out;
}

}  // namespace fm_core
