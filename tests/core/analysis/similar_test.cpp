// Similar players: the score at its fixed points (identical, an ability gap, one key or other
// attribute apart, far apart), the cheaper flag for each kind of target, every filter, the order
// with ties by addr and the 50-row cap, and the targets that answer not_found.
#include <gtest/gtest.h>

#include "fm_core/analysis/similar.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kStriker = 12, kCentreBack = 3;

Player striker(std::uint64_t addr, std::optional<std::uint8_t> ca,
               std::optional<std::uint64_t> value, std::optional<std::uint64_t> wage) {
  Player p;
  p.addr = addr;
  p.first_name = "P";
  p.last_name = std::to_string(addr);
  p.birth = "2000-01-01";
  p.birth_year = 2000;
  p.ca = ca;
  p.est_value = value;
  p.wage = wage;
  p.attrs.assign(kAttributeCount, 10);
  p.positions.assign(kPositionCount, 1);
  p.positions[kStriker] = 17;
  return p;
}

const SimilarRow* row_of(const SimilarAnswer& answer, std::uint64_t addr) {
  for (const SimilarRow& row : answer.rows)
    if (row.addr == addr) return &row;
  return nullptr;
}

TEST(Similar, ScoresAndTheCheaperFlag) {
  std::vector<Player> list{striker(1, 150, 1'000'000, 10'000)};
  list.push_back(striker(2, 150, 900'000, 8'000));    // identical: 100, cheaper
  list.push_back(striker(3, 140, 1'000'000, 8'000));  // 95; same value: not cheaper
  list.push_back(striker(4, 90, 900'000, 8'000));     // 70 exactly: cheaper
  list.push_back(striker(5, 150, 900'000, 0));        // wage 0: not cheaper, answered null
  list.push_back(striker(6, 150, 900'000, std::nullopt));
  list.push_back(striker(7, 150, std::nullopt, 8'000));
  Player far = striker(8, std::nullopt, 1, 1);
  for (auto& v : far.attrs) v = 17;  // every attribute 7 apart: 0, not less
  list.push_back(far);
  Player key = striker(9, 150, 1, 1);
  key.attrs[*attribute_position("finishing")] = 11;  // a key attribute of ST
  list.push_back(key);
  Player other = striker(10, 150, 1, 1);
  other.attrs[*attribute_position("handling")] = 11;
  list.push_back(other);
  Player defender = striker(11, 150, 1, 1);
  defender.positions[kCentreBack] = 18;
  list.push_back(defender);
  Player short_attrs = striker(12, 150, 1, 1);
  short_attrs.attrs.pop_back();
  list.push_back(short_attrs);

  auto answer = similar_players(list, 1, {}, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->target_position, "ST");
  EXPECT_EQ(answer->target_name, "P 1");
  EXPECT_EQ(answer->rows.size(), 9u);  // not the defender, not the short list, not the target
  EXPECT_EQ(row_of(*answer, 2)->similarity, 100.0);
  EXPECT_TRUE(row_of(*answer, 2)->cheaper);
  EXPECT_EQ(row_of(*answer, 3)->similarity, 95.0);
  EXPECT_FALSE(row_of(*answer, 3)->cheaper);
  EXPECT_EQ(row_of(*answer, 4)->similarity, 70.0);
  EXPECT_TRUE(row_of(*answer, 4)->cheaper);
  EXPECT_FALSE(row_of(*answer, 5)->cheaper);
  EXPECT_FALSE(row_of(*answer, 5)->wage);
  EXPECT_FALSE(row_of(*answer, 6)->cheaper);
  EXPECT_FALSE(row_of(*answer, 7)->cheaper);
  EXPECT_EQ(row_of(*answer, 8)->similarity, 0.0);
  EXPECT_NEAR(row_of(*answer, 9)->similarity, 100 - 100 * 2.5 / 47.2 / 6, 1e-9);
  EXPECT_NEAR(row_of(*answer, 10)->similarity, 100 - 100 * 0.6 / 47.2 / 6, 1e-9);
  // Similarity descending, ties (2, 5, 6, 7 at 100) by addr.
  std::vector<std::uint64_t> order;
  for (const SimilarRow& row : answer->rows) order.push_back(row.addr);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 5, 6, 7, 10, 9, 3, 4, 8}));

  // Only the value counts for a target without a wage; only the wage without a value.
  list[0].wage.reset();
  EXPECT_TRUE(row_of(*similar_players(list, 1, {}, std::nullopt), 5)->cheaper);
  list[0].wage = 10'000;
  list[0].est_value.reset();
  answer = similar_players(list, 1, {}, std::nullopt);
  EXPECT_TRUE(row_of(*answer, 7)->cheaper);
  EXPECT_TRUE(row_of(*answer, 3)->cheaper);
  // Neither: nobody is cheaper, and cheaper_only answers no rows.
  list[0].wage.reset();
  SimilarFilter cheaper_only;
  cheaper_only.cheaper_only = true;
  answer = similar_players(list, 1, cheaper_only, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->rows.empty());
}

TEST(Similar, Filters) {
  std::vector<Player> list{striker(1, 150, 1'000'000, 10'000)};
  list.push_back(striker(2, 150, 500, 100));
  list.push_back(striker(3, std::nullopt, std::nullopt, std::nullopt));
  list.push_back(striker(4, 120, 900, 0));
  list[1].birth_year = 2005;  // 22 without a date; the others 27
  struct Case {
    SimilarFilter filter;
    std::vector<std::uint64_t> rows;
  };
  auto f = [](auto set) {
    SimilarFilter filter;
    set(filter);
    return filter;
  };
  const Case cases[] = {
      {f([](SimilarFilter& x) { x.age_min = 23; }), {3, 4}},
      {f([](SimilarFilter& x) { x.age_max = 22; }), {2}},
      {f([](SimilarFilter& x) { x.ca_min = 120; }), {2, 4}},
      {f([](SimilarFilter& x) { x.value_max = 900; }), {2, 4}},
      {f([](SimilarFilter& x) { x.wage_max = 1'000'000; }), {2}},
      {f([](SimilarFilter& x) { x.cheaper_only = true; }), {2}},
  };
  for (const Case& c : cases) {
    auto answer = similar_players(list, 1, c.filter, std::nullopt);
    ASSERT_TRUE(answer);
    std::vector<std::uint64_t> got;
    for (const SimilarRow& row : answer->rows) got.push_back(row.addr);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

TEST(Similar, FiftyRowsAtMost) {
  std::vector<Player> list{striker(1000, 150, std::nullopt, std::nullopt)};
  for (std::uint64_t k = 60; k > 0; --k)
    list.push_back(striker(k, 150, std::nullopt, std::nullopt));
  auto answer = similar_players(list, 1000, {}, std::nullopt);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->rows.size(), 50u);
  EXPECT_EQ(answer->rows.front().addr, 1u);
  EXPECT_EQ(answer->rows.back().addr, 50u);
}

TEST(Similar, TargetsThatAreNotFound) {
  Player no_positions = striker(2, 150, 1, 1);
  no_positions.positions.clear();
  Player zero = striker(3, 150, 1, 1);
  zero.positions.assign(kPositionCount, 0);
  Player short_attrs = striker(4, 150, 1, 1);
  short_attrs.attrs.resize(46);
  const std::vector<Player> list{striker(1, 150, 1, 1), no_positions, zero, short_attrs};
  for (std::uint64_t addr : {2u, 3u, 4u, 99u})
    EXPECT_EQ(similar_players(list, addr, {}, std::nullopt).error().code, "not_found") << addr;
}

}  // namespace
}  // namespace fm_core
