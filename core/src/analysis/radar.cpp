// radar.cpp — the radar selection. The cheap tests on ability come first, so the age (which reads
// the birth text) and the snapshot look-up run only for the few high-potential players; the best
// `limit` entries are then picked with a partial sort under a total order.
#include "fm_core/analysis/radar.hpp"

#include <algorithm>

#include "fm_core/analysis/age.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

struct RadarEntry {
  const Player* player;
  std::int32_t age;
  std::uint8_t ca;
  std::uint8_t pa;
};

// The group named by `text` in any ASCII letter case, or none.
std::optional<PositionGroup> group_named(std::string_view text) {
  for (std::size_t g = 0; g < POSITION_GROUP_NAMES.size(); ++g) {
    const std::string_view name = POSITION_GROUP_NAMES[g];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[i];
    }
    if (same) return static_cast<PositionGroup>(g);
  }
  return std::nullopt;
}

}  // namespace

RadarAnswer radar(std::span<const Player> players, const RadarFilter& filter,
                  std::optional<std::string_view> date_text, const IdentitySet* excluded) {
  RadarAnswer out;
  std::optional<PositionGroup> group;
  if (filter.group) {
    group = group_named(*filter.group);
    if (!group) return out;  // an unknown group selects nothing
  }
  std::optional<Origin> origin;
  if (filter.origin == "real") origin = Origin::Real;
  if (filter.origin == "regen") origin = Origin::Regen;
  const AgeReference ref = age_reference(date_text);

  std::vector<RadarEntry> entries;
  for (const Player& p : players) {
    if (!p.ca || !p.pa) continue;
    const std::uint8_t ca = *p.ca, pa = *p.pa;
    if (pa < 150 || int{pa} < int{ca} + 20) continue;
    if (filter.club && (!p.club || *p.club != *filter.club)) continue;
    if (filter.nation && (!p.nation || *p.nation != *filter.nation)) continue;
    if (origin && p.origin != *origin) continue;
    if (group && best_position_group(p.positions) != group) continue;
    const std::int32_t age = age_on(p, ref);
    if (age > 21) continue;
    if (excluded && excluded->contains(identity_of(p))) continue;
    entries.push_back({&p, age, ca, pa});
  }
  out.total = entries.size();

  const std::size_t n =
      std::min<std::size_t>(filter.limit.value_or(kRadarDefaultLimit), entries.size());
  const auto before = [](const RadarEntry& a, const RadarEntry& b) {
    if (a.pa != b.pa) return a.pa > b.pa;
    if (a.ca != b.ca) return a.ca > b.ca;
    return a.player->addr < b.player->addr;
  };
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                    entries.end(), before);
  out.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Player& p = *entries[i].player;
    out.rows.push_back(RadarRow{p.addr, p.uid, p.first_name + " " + p.last_name, p.club, p.nation,
                                entries[i].age, p.positions, entries[i].ca, entries[i].pa,
                                p.origin});
  }
  return out;
}

}  // namespace fm_core
