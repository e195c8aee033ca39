// Lists long enough to be walked in slices on several threads: radar, similar players and squad
// gap must answer exactly as for the list of only the players that can matter to them (short
// enough to be walked in one piece). Many players tie on every sort key and the addrs do not
// follow the list order, so a tie broken in the wrong slice order shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "fm_core/analysis/radar.hpp"
#include "fm_core/analysis/similar.hpp"
#include "fm_core/analysis/squad_gap.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

constexpr const char* kLongListDate = "2026-09-01";
const char* const kClubs[] = {"North", "South", "East"};

// 3 x 16384 + 77 players: few distinct values, so that ties are everywhere.
std::vector<Player> long_list() {
  constexpr std::size_t kCount = 3 * 16384 + 77;
  std::mt19937 rng(7);
  std::vector<std::uint64_t> addrs(kCount);
  std::iota(addrs.begin(), addrs.end(), 1);
  std::shuffle(addrs.begin(), addrs.end(), rng);
  std::vector<Player> list(kCount);
  for (std::size_t k = 0; k < kCount; ++k) {
    Player& p = list[k];
    p.addr = addrs[k] * 16;
    p.first_name = "P";
    p.last_name = std::to_string(k);
    p.birth_year = static_cast<std::uint16_t>(2003 + rng() % 8);
    p.birth = std::to_string(p.birth_year) + "-0" + std::to_string(1 + rng() % 9) + "-15";
    p.attrs.assign(kAttributeCount, 10);
    for (int i = 0; i < 3; ++i) p.attrs[rng() % kAttributeCount] = 9 + rng() % 3;
    p.positions.assign(kPositionCount, 1);
    p.positions[rng() % kPositionCount] = 18;
    p.ca = static_cast<std::uint8_t>(120 + rng() % 3);
    p.pa = static_cast<std::uint8_t>(rng() % 2 ? 150 + rng() % 2 : 130);
    p.club = kClubs[rng() % 3];
    p.wage = 1000 + rng() % 3 * 100;
    p.est_value = 100'000;
  }
  return list;
}

// The players of `list` that pass `keep`, in list order.
template <class Keep>
std::vector<Player> only(const std::vector<Player>& list, Keep keep) {
  std::vector<Player> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out), keep);
  return out;
}

TEST(LongLists, SlicesAnswerAsOnePass) {
  const std::vector<Player> list = long_list();

  RadarFilter filter;
  filter.limit = 300;
  const std::vector<Player> promising =
      only(list, [](const Player& p) { return *p.pa >= 150 && *p.pa >= *p.ca + 20; });
  const RadarAnswer radar_all = radar(list, filter, kLongListDate, nullptr);
  const RadarAnswer radar_few = radar(promising, filter, kLongListDate, nullptr);
  EXPECT_EQ(radar_all.total, radar_few.total);
  ASSERT_EQ(radar_all.rows.size(), 300u);
  ASSERT_EQ(radar_all.rows.size(), radar_few.rows.size());
  for (std::size_t i = 0; i < radar_all.rows.size(); ++i)
    EXPECT_EQ(radar_all.rows[i].addr, radar_few.rows[i].addr) << i;

  const Player& target = list[list.size() / 2];
  const auto group = best_position_group(target.positions);
  const std::vector<Player> same_group =
      only(list, [&](const Player& p) { return best_position_group(p.positions) == group; });
  const auto similar_all = similar_players(list, target.addr, {}, kLongListDate);
  const auto similar_few = similar_players(same_group, target.addr, {}, kLongListDate);
  ASSERT_TRUE(similar_all && similar_few);
  ASSERT_EQ(similar_all->rows.size(), kSimilarMaxRows);
  for (std::size_t i = 0; i < kSimilarMaxRows; ++i) {
    EXPECT_EQ(similar_all->rows[i].addr, similar_few->rows[i].addr) << i;
    EXPECT_EQ(similar_all->rows[i].similarity, similar_few->rows[i].similarity) << i;
  }

  const std::vector<Player> north = only(list, [](const Player& p) { return *p.club == "North"; });
  for (const std::uint8_t years : {0, 3}) {
    const SquadGap gap_all = squad_gap(list, "North", years, kLongListDate);
    const SquadGap gap_few = squad_gap(north, "North", years, kLongListDate);
    EXPECT_EQ(gap_all.first11, gap_few.first11);
    ASSERT_EQ(gap_all.groups.size(), gap_few.groups.size());
    for (std::size_t g = 0; g < gap_all.groups.size(); ++g) {
      const SquadGroup &a = gap_all.groups[g], &b = gap_few.groups[g];
      EXPECT_EQ(a.count, b.count);
      EXPECT_EQ(a.avg_age, b.avg_age);
      ASSERT_EQ(a.top.size(), b.top.size());
      for (std::size_t i = 0; i < a.top.size(); ++i) EXPECT_EQ(a.top[i].addr, b.top[i].addr);
      ASSERT_EQ(a.aging.size(), b.aging.size());
      for (std::size_t i = 0; i < a.aging.size(); ++i) EXPECT_EQ(a.aging[i].addr, b.aging[i].addr);
    }
  }
}

}  // namespace
}  // namespace fm_core
