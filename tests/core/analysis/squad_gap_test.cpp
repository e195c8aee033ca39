// The squad gap of a club: the best-eleven mean, groups in order with count, mean age, the two
// best (ties by addr) and the warnings at their limits, members without a group, players that
// cannot be valued, and the projected ages and abilities of a look ahead.
#include <gtest/gtest.h>

#include "fm_core/analysis/squad_gap.hpp"

namespace fm_core {
namespace {

Player member(std::uint64_t addr, std::optional<std::uint8_t> ca, std::uint16_t birth_year,
              std::optional<std::size_t> best_position, const char* club = "Club") {
  Player p;
  p.addr = addr;
  p.first_name = "P";
  p.last_name = std::to_string(addr);
  p.birth = std::to_string(birth_year) + "-01-01";
  p.birth_year = birth_year;
  p.ca = ca;
  p.pa = 200;
  p.club = club;
  p.attrs.assign(kAttributeCount, 10);
  if (best_position) {
    p.positions.assign(kPositionCount, 1);
    p.positions[*best_position] = 16;
  }
  return p;
}

constexpr std::size_t GK = 0, DC = 3, MC = 5, AMC = 10, ST = 12;

TEST(SquadGap, OnePlayerClub) {
  const std::vector<Player> list{member(1, 120, 2000, DC), member(2, 150, 2000, ST, "Other")};
  const SquadGap gap = squad_gap(list, "Club", 0, std::nullopt);
  EXPECT_EQ(gap.first11, 120.0);
  ASSERT_EQ(gap.groups.size(), 5u);
  for (const SquadGroup& g : gap.groups) {
    EXPECT_TRUE(g.thin);
    EXPECT_FALSE(g.weak);
    EXPECT_EQ(g.count, g.group == PositionGroup::DEF ? 1u : 0u);
  }
  EXPECT_EQ(gap.groups[1].avg_age, 27.0);
  ASSERT_EQ(gap.groups[1].top.size(), 1u);
  EXPECT_EQ(gap.groups[1].top[0].name, "P 1");
  EXPECT_EQ(gap.groups[0].avg_age, 0.0);
}

TEST(SquadGap, BestElevenTopTiesAndWarnings) {
  std::vector<Player> list;
  // 13 strikers of ability 100 .. 112 (the best eleven mean 107), and goalkeepers whose best is
  // exactly first11 - 10 (not weak), midfielders whose best is one below that (weak), a member
  // without positions, players without ca and of another club.
  for (int k = 0; k < 13; ++k) list.push_back(member(100 + k, 100 + k, 2000, ST));
  list.push_back(member(60, 97, 1993, GK));  // 34 in 2027: aging
  list.push_back(member(50, 97, 1990, GK));  // tie on ability: addr 50 first
  list.push_back(member(70, 96, 2000, MC));
  list.push_back(member(71, 90, 1994, MC));  // 33: aging
  list.push_back(member(80, 5, 2000, std::nullopt));
  list.push_back(member(81, std::nullopt, 2000, AMC));
  const SquadGap gap = squad_gap(list, "Club", 0, std::nullopt);
  EXPECT_EQ(gap.first11, 107.0);
  const SquadGroup& gk = gap.groups[0];
  EXPECT_EQ(gk.count, 2u);
  EXPECT_FALSE(gk.thin);
  EXPECT_FALSE(gk.weak);
  ASSERT_EQ(gk.top.size(), 2u);
  EXPECT_EQ(gk.top[0].addr, 50u);
  EXPECT_EQ(gk.top[1].addr, 60u);
  ASSERT_EQ(gk.aging.size(), 2u);  // in sorted order
  EXPECT_EQ(gk.aging[0].addr, 50u);
  EXPECT_EQ(gk.aging[0].value, 37);
  const SquadGroup& mid = gap.groups[2];
  EXPECT_TRUE(mid.weak);
  ASSERT_EQ(mid.aging.size(), 1u);
  EXPECT_EQ(mid.aging[0].value, 33);
  EXPECT_EQ(mid.avg_age, 30.0);
  const SquadGroup& am = gap.groups[3];  // its only player has no ca
  EXPECT_EQ(am.count, 0u);
  EXPECT_TRUE(am.thin);
  EXPECT_EQ(gap.groups[4].top[0].value, 112);
}

TEST(SquadGap, ElevenOrFewerAndNoneValued) {
  std::vector<Player> list{member(1, 100, 2000, DC), member(2, 91, 2000, ST),
                           member(3, 40, 2000, std::nullopt)};
  EXPECT_DOUBLE_EQ(squad_gap(list, "Club", 0, std::nullopt).first11, 77.0);
  list = {member(1, std::nullopt, 2000, DC)};
  const SquadGap gap = squad_gap(list, "Club", 0, std::nullopt);
  EXPECT_EQ(gap.first11, 0.0);
  EXPECT_TRUE(gap.groups.empty());
}

TEST(SquadGap, LookAheadUsesTheRealisticProjection) {
  std::vector<Player> list{member(1, 120, 1997, DC), member(2, 120, 2000, DC),
                           member(3, 120, 2000, DC)};
  list[0].pa = 150;
  list[1].pa = 0;  // a potential of 0 counts as 1: projected to ability 1
  list[2].pa.reset();  // no potential: cannot be projected, left out
  const SquadGap gap = squad_gap(list, "Club", 3, "2027-06-01");
  const SquadGroup& def = gap.groups[1];
  ASSERT_EQ(def.count, 2u);
  ASSERT_EQ(def.aging.size(), 1u);
  EXPECT_EQ(def.aging[0].value, 33);  // 30 now, 33 after three years
  EXPECT_EQ(def.avg_age, 31.5);       // and 27 now, 30 after three years
  // Ages 30, 31, 32 in the decline bands: 120 - 0.5 - 1.5 - 1.5 = 116.5.
  ASSERT_EQ(def.top.size(), 2u);
  EXPECT_EQ(def.top[0].value, 117);
  EXPECT_EQ(def.top[1].value, 1);
  EXPECT_EQ(gap.first11, 59.0);
}

}  // namespace
}  // namespace fm_core
