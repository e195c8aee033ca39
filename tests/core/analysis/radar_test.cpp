// The radar selection over a small list (ages from 2027 without a date): the ability and age
// limits, the order with ties by addr, every filter, the limit, the snapshot exclusion.
#include <gtest/gtest.h>

#include "fm_core/analysis/radar.hpp"

namespace fm_core {
namespace {

// One table line of the fixture. Fields that every player shares, or that follow from `addr` and
// `birth_year`, are filled in by `fixture` instead.
struct Row {
  std::uint64_t addr;
  // Optional so that a row can lack an ability: addr 13 has a `pa` of 190 but no `ca`, and is not
  // selected.
  std::optional<std::uint8_t> ca, pa;
  std::uint16_t birth_year;
  const char* club;
  const char* nation;
  Origin origin;
  std::size_t best_position;  // 99: no ratings
};

// Rows 10, 15, 16, 7 and 17 pass the default filter; 11 to 14 each miss one condition. The
// snapshot test picks players by index, so moving a row changes what it excludes.
std::vector<Player> fixture() {
  constexpr auto R = Origin::Real, G = Origin::Regen, U = Origin::Undetermined;
  const Row rows[] = {
      {10, 130, 150, 2006, "Ajax", "NED", R, 3},  // kept: 150 >= 130 + 20, age 21
      {11, 131, 150, 2006, "Ajax", "NED", R, 3},  // pa < ca + 20
      {12, 100, 149, 2006, "Ajax", "NED", R, 3},  // pa < 150
      {13, std::nullopt, 190, 2006, "Ajax", "NED", R, 3},
      {14, 100, 170, 2005, "Ajax", "NED", R, 3},  // age 22
      {15, 120, 170, 2010, "PSV", "BEL", G, 12},
      {16, 120, 170, 2010, "PSV", "BEL", U, 12},
      {7, 120, 170, 2010, "ajax", "NED", G, 0},  // same pa and ca as 15 and 16, lower addr
      {17, 90, 200, 2008, "Ajax", "ENG", R, 99},
  };
  std::vector<Player> out;
  for (const Row& r : rows) {
    Player p;
    p.addr = r.addr;
    p.first_name = "P";
    // The addr in the name keeps identities distinct, since 15, 16 and 7 share first name and
    // birth date.
    p.last_name = std::to_string(r.addr);
    p.birth = std::to_string(r.birth_year) + "-01-01";
    p.birth_year = r.birth_year;
    p.ca = r.ca;
    p.pa = r.pa;
    p.club = r.club;
    p.nation = r.nation;
    p.origin = r.origin;
    // An index past the last position leaves `positions` empty, so the player has no best
    // position.
    if (r.best_position < kPositionCount) {
      p.positions.assign(kPositionCount, 1);
      p.positions[r.best_position] = 16;
    }
    out.push_back(p);
  }
  return out;
}

std::vector<std::uint64_t> addrs(const RadarAnswer& answer) {
  std::vector<std::uint64_t> out;
  for (const RadarRow& row : answer.rows) out.push_back(row.addr);
  return out;
}

using Addrs = std::vector<std::uint64_t>;

// Expected order is `pa` descending: 17 with 200, then 7, 15 and 16 tied at 170 and sorted by
// addr, then 10 with 150.
TEST(Radar, SelectsHighPotentialYoungPlayersInOrder) {
  const std::vector<Player> list = fixture();
  const RadarAnswer all = radar(list, {}, std::nullopt, nullptr);
  EXPECT_EQ(all.total, 5u);
  EXPECT_EQ(addrs(all), (Addrs{17, 7, 15, 16, 10}));
  EXPECT_EQ(all.rows[0].age, 19);
  EXPECT_EQ(all.rows[0].name, "P 17");
  EXPECT_TRUE(all.rows[0].positions.empty());
  // With a game date the birthday counts: born 2006-01-01 is 21 until the end of 2027.
  EXPECT_EQ(radar(list, {}, "2027-12-31", nullptr).total, 5u);
  // Addr 10 turns 22 on this day and drops out; the other four are 20 or younger.
  EXPECT_EQ(radar(list, {}, "2028-01-01", nullptr).total, 4u);
}

TEST(Radar, FiltersAndLimit) {
  const std::vector<Player> list = fixture();
  // `total` counts the matches before the limit cuts `rows`, so a limit of 2 still expects a total
  // of 5.
  struct Case {
    RadarFilter filter;
    std::uint64_t total;
    Addrs rows;
  };
  // Starts from a default filter, so each case differs from it in one field.
  auto f = [](auto set) {
    RadarFilter filter;
    set(filter);
    return filter;
  };
  const Case cases[] = {
      {f([](RadarFilter& x) { x.club = "Ajax"; }), 2, {17, 10}},  // exact case
      {f([](RadarFilter& x) { x.nation = "BEL"; }), 2, {15, 16}},
      {f([](RadarFilter& x) { x.group = "def"; }), 1, {10}},
      {f([](RadarFilter& x) { x.group = "St"; }), 2, {15, 16}},
      {f([](RadarFilter& x) { x.group = "Defender"; }), 0, {}},
      {f([](RadarFilter& x) { x.group = ""; }), 0, {}},
      {f([](RadarFilter& x) { x.origin = "regen"; }), 2, {7, 15}},  // undetermined dropped
      {f([](RadarFilter& x) { x.origin = "real"; }), 2, {17, 10}},
      {f([](RadarFilter& x) { x.origin = "Regen"; }), 5, {17, 7, 15, 16, 10}},  // no test
      {f([](RadarFilter& x) { x.limit = 0; }), 5, {}},
      {f([](RadarFilter& x) { x.limit = 2; }), 5, {17, 7}},
  };
  for (const Case& c : cases) {
    const RadarAnswer answer = radar(list, c.filter, std::nullopt, nullptr);
    EXPECT_EQ(answer.total, c.total);
    EXPECT_EQ(addrs(answer), c.rows);
  }
}

TEST(Radar, LeavesOutThePlayersOfTheSnapshot) {
  const std::vector<Player> list = fixture();
  // Indexes 0 and 7 are addrs 10 and 7, leaving three of the five. The third identity matches no
  // player and must not change the count.
  IdentitySet excluded{identity_of(list[0]), identity_of(list[7]),
                       Identity{"Not", "Loaded", "2000-01-01"}};
  const RadarAnswer answer = radar(list, {}, std::nullopt, &excluded);
  EXPECT_EQ(answer.total, 3u);
  EXPECT_EQ(addrs(answer), (Addrs{17, 15, 16}));
  // An empty set must exclude nobody, just like a null pointer.
  IdentitySet none;
  EXPECT_EQ(radar(list, {}, std::nullopt, &none).total, 5u);
}

}  // namespace
}  // namespace fm_core
