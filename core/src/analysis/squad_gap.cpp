// squad_gap.cpp — the squad gap of one club. Members are collected in list order, valued now or
// by their projection, sorted per group by ability descending and addr ascending. A long list
// is walked (and its club's players projected) in slices side by side.
#include "fm_core/analysis/squad_gap.hpp"

#include <algorithm>

#include "fm_core/analysis/age.hpp"
#include "fm_core/analysis/projection.hpp"
#include "fm_core/game_link/value.hpp"
#include "slices.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kMinSquadPlayersPerSlice = 16384;

struct SquadMember {
  std::optional<PositionGroup> group;
  const Player* player;
  std::int32_t age;
  std::int32_t ability;
};

std::string name_of(const Player& p) { return p.first_name + " " + p.last_name; }

}  // namespace

SquadGap squad_gap(std::span<const Player> players, std::string_view team, std::uint8_t years,
                   std::optional<std::string_view> date_text) {
  const AgeReference ref = age_reference(date_text);
  // The member a player of the club makes, when he can be valued.
  const auto member_of = [&](const Player& p) -> std::optional<SquadMember> {
    SquadMember member{best_position_group(p.positions), &p, 0, 0};
    if (years == 0) {
      if (!p.ca) return std::nullopt;
      member.ability = *p.ca;
      member.age = age_on(p, ref);
    } else {
      auto projected = project_realistic_end(p, years, ref);
      if (!projected) return std::nullopt;
      member.ability = projected->ca;
      member.age = projected->age;
    }
    return member;
  };
  // The list in slices side by side, the members of each in list order; joined in slice order
  // they are the members in list order.
  std::vector<SquadMember> members;
  for (const std::vector<SquadMember>& slice : map_slices(
           players.size(), kMinSquadPlayersPerSlice, [&](std::size_t begin, std::size_t end) {
             std::vector<SquadMember> found;
             for (const Player& p : players.subspan(begin, end - begin))
               if (p.club && *p.club == team)
                 if (const std::optional<SquadMember> member = member_of(p))
                   found.push_back(*member);
             return found;
           }))
    members.insert(members.end(), slice.begin(), slice.end());

  SquadGap out;
  if (members.empty()) return out;
  std::vector<std::int32_t> abilities;
  for (const SquadMember& m : members) abilities.push_back(m.ability);
  std::sort(abilities.begin(), abilities.end(), std::greater<>());
  const std::size_t best = std::min<std::size_t>(abilities.size(), 11);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < best; ++i) sum += abilities[i];
  out.first11 = static_cast<double>(sum) / static_cast<double>(best);

  for (std::size_t g = 0; g < POSITION_GROUP_NAMES.size(); ++g) {
    SquadGroup group;
    group.group = static_cast<PositionGroup>(g);
    std::vector<const SquadMember*> in_group;
    for (const SquadMember& m : members)
      if (m.group == group.group) in_group.push_back(&m);
    group.count = in_group.size();
    group.thin = in_group.size() < 2;
    if (!in_group.empty()) {
      std::int64_t ages = 0;
      for (const SquadMember* m : in_group) ages += m->age;
      group.avg_age = static_cast<double>(ages) / static_cast<double>(in_group.size());
      std::stable_sort(in_group.begin(), in_group.end(),
                       [](const SquadMember* a, const SquadMember* b) {
                         if (a->ability != b->ability) return a->ability > b->ability;
                         return a->player->addr < b->player->addr;
                       });
      for (std::size_t i = 0; i < std::min<std::size_t>(2, in_group.size()); ++i)
        group.top.push_back(
            {in_group[i]->player->addr, name_of(*in_group[i]->player), in_group[i]->ability});
      group.weak = out.first11 - 10 > static_cast<double>(in_group.front()->ability);
      for (const SquadMember* m : in_group)
        if (m->age >= 33) group.aging.push_back({m->player->addr, name_of(*m->player), m->age});
    }
    out.groups.push_back(std::move(group));
  }
  return out;
}

}  // namespace fm_core
