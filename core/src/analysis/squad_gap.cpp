// squad_gap.cpp — the squad gap of one club. Members are collected in list order, valued now or
// by their projection, sorted per group by ability descending and addr ascending.
#include "fm_core/analysis/squad_gap.hpp"

#include <algorithm>

#include "fm_core/analysis/age.hpp"
#include "fm_core/analysis/projection.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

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
  std::vector<SquadMember> members;
  for (const Player& p : players) {
    if (!p.club || *p.club != team) continue;
    SquadMember member{best_position_group(p.positions), &p, 0, 0};
    if (years == 0) {
      if (!p.ca) continue;
      member.ability = *p.ca;
      member.age = age_on(p, ref);
    } else {
      auto projected = project_realistic_end(p, years, ref);
      if (!projected) continue;
      member.ability = projected->ca;
      member.age = projected->age;
    }
    members.push_back(member);
  }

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
