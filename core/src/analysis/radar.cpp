// radar.cpp — the radar selection. The cheap tests on ability come first, so the age (which reads
// the birth text) and the snapshot look-up run only for the few high-potential players; the best
// `limit` entries are then picked with a partial sort under a total order. A long list is walked
// in slices side by side (each slice keeps its own best), so one call costs about one pass over
// a slice of the rows.
#include "fm_core/analysis/radar.hpp"

#include <algorithm>

#include "fm_core/analysis/age.hpp"
#include "fm_core/game_link/value.hpp"
#include "slices.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kMinPlayersPerSlice = 16384;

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

  const std::size_t limit = filter.limit.value_or(kRadarDefaultLimit);
  const auto before = [](const RadarEntry& a, const RadarEntry& b) {
    if (a.pa != b.pa) return a.pa > b.pa;
    if (a.ca != b.ca) return a.ca > b.ca;
    return a.player->addr < b.player->addr;
  };
  // The entry of one player, when he passes every test.
  const auto entry_of = [&](const Player& p) -> std::optional<RadarEntry> {
    if (!p.ca || !p.pa) return std::nullopt;
    const std::uint8_t ca = *p.ca, pa = *p.pa;
    if (pa < 150 || int{pa} < int{ca} + 20) return std::nullopt;
    if (filter.club && (!p.club || *p.club != *filter.club)) return std::nullopt;
    if (filter.nation && (!p.nation || *p.nation != *filter.nation)) return std::nullopt;
    if (origin && p.origin != *origin) return std::nullopt;
    if (group && best_position_group(p.positions) != group) return std::nullopt;
    const std::int32_t age = age_on(p, ref);
    if (age > 21) return std::nullopt;
    if (excluded && excluded->contains(identity_of(p))) return std::nullopt;
    return RadarEntry{&p, age, ca, pa};
  };
  // Each slice keeps its own best `limit` entries and counts all it kept; the best of all are
  // among those, and the order is total, so the rows do not depend on the cut.
  struct Slice {
    std::vector<RadarEntry> best;
    std::uint64_t kept = 0;
  };
  const std::vector<Slice> slices =
      map_slices(players.size(), kMinPlayersPerSlice, [&](std::size_t begin, std::size_t end) {
        Slice slice;
        for (const Player& p : players.subspan(begin, end - begin))
          if (const std::optional<RadarEntry> entry = entry_of(p)) slice.best.push_back(*entry);
        slice.kept = slice.best.size();
        keep_best(slice.best, limit, before);
        return slice;
      });
  std::vector<RadarEntry> entries;
  for (const Slice& slice : slices) {
    out.total += slice.kept;
    entries.insert(entries.end(), slice.best.begin(), slice.best.end());
  }
  keep_best(entries, limit, before);
  const std::size_t n = entries.size();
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
