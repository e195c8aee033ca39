// The wage valuation over a crafted pool: which candidates count (the boundaries of ability and
// age kept, one step beyond left out, and every other reason to leave one out), the quartiles
// and the label at its limits, an even pool's exact median, and the errors.
#include <gtest/gtest.h>

#include "fm_core/analysis/fair_price.hpp"

namespace fm_core {
namespace {

constexpr const char* kDate = "2026-09-01";

Player candidate(std::uint64_t addr, std::uint64_t wage, std::uint8_t ca, const char* birth) {
  Player p;
  p.addr = addr;
  p.wage = wage;
  p.ca = ca;
  p.birth = birth;
  p.birth_year = static_cast<std::uint16_t>(std::stoi(std::string(birth).substr(0, 4)));
  p.positions.assign(kPositionCount, 5);
  p.positions[3] = 18;  // D(C): DEF
  p.contract_end = "2028-06-30";
  return p;
}

// Target addr 1 (ca 100, aged 26 on kDate) and ten comparable players with wages 10 .. 100,
// among them a ca 5 away and an age 2 away, then players that must never count.
std::vector<Player> pool(std::uint64_t target_wage) {
  std::vector<Player> list{candidate(1, target_wage, 100, "2000-07-01")};
  const char* births[] = {"2000-01-01", "1998-09-01", "2002-09-01", "2000-07-01", "2001-01-01",
                          "1999-12-31", "2000-07-01", "2000-07-01", "2000-07-01", "2000-07-01"};
  const std::uint8_t cas[] = {100, 100, 100, 95, 105, 101, 99, 100, 100, 100};
  for (int k = 0; k < 10; ++k) list.push_back(candidate(10 + k, 10 * (k + 1), cas[k], births[k]));

  Player no_wage = candidate(30, 0, 100, "2000-07-01");
  no_wage.wage.reset();
  Player zero_wage = candidate(31, 0, 100, "2000-07-01");
  Player no_ca = candidate(32, 50, 100, "2000-07-01");
  no_ca.ca.reset();
  Player no_end = candidate(33, 50, 100, "2000-07-01");
  no_end.contract_end.reset();
  Player old_end = candidate(34, 50, 100, "2000-07-01");
  old_end.contract_end = "1949-12-31";
  Player bad_end = candidate(35, 50, 100, "2000-07-01");
  bad_end.contract_end = "2028-02-30";
  Player ca_off = candidate(36, 50, 106, "2000-07-01");
  Player old = candidate(37, 50, 100, "1997-09-01");    // 29: three years apart
  Player young = candidate(38, 50, 100, "2003-09-01");  // 23
  Player winger = candidate(39, 50, 100, "2000-07-01");
  winger.positions[3] = 5;
  winger.positions[9] = 18;  // AM(L)
  Player no_positions = candidate(40, 50, 100, "2000-07-01");
  no_positions.positions.clear();
  list.insert(list.end(), {no_wage, zero_wage, no_ca, no_end, old_end, bad_end, ca_off, old, young,
                           winger, no_positions});
  return list;
}

Result<FairPrice> value(const std::vector<Player>& list, std::uint64_t id,
                        std::optional<std::string_view> date = kDate) {
  return fair_price_of(fair_copy(list, id), date);
}

TEST(FairPrice, PoolQuartilesAndLabelsAtTheirBoundaries) {
  struct Case {
    std::uint64_t wage;
    FairLabel label;
  };
  for (const Case& c : {Case{72, FairLabel::Overpaid}, Case{71, FairLabel::Fair},
                        Case{38, FairLabel::Underpaid}, Case{39, FairLabel::Fair}}) {
    auto price = value(pool(c.wage), 1);
    ASSERT_TRUE(price) << price.error().text();
    EXPECT_EQ(price->label, c.label) << c.wage;
    EXPECT_EQ(price->pool_size, 10u);
    EXPECT_EQ(price->wage_min, 10u);
    EXPECT_EQ(price->wage_q1, 33u);
    EXPECT_EQ(price->wage_median, 55u);
    EXPECT_EQ(price->wage_q3, 78u);
    EXPECT_EQ(price->wage_max, 100u);
    EXPECT_EQ(price->fair_wage, 55u);
    EXPECT_DOUBLE_EQ(*price->delta_pct, (double(c.wage) - 55.0) / 55.0 * 100);
  }
  EXPECT_STREQ(fair_label_name(FairLabel::InsufficientData), "insufficient_data");
}

TEST(FairPrice, EvenPoolComparesWithTheExactMedian) {
  // Wages 10, 20, 30, 40, 100, 101, 110, 120, 130, 140: the median is 100.5.
  std::vector<Player> list = pool(130);
  const std::uint64_t wages[] = {10, 20, 30, 40, 100, 101, 110, 120, 130, 140};
  for (int k = 0; k < 10; ++k) list[1 + k].wage = wages[k];
  auto price = value(list, 1);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->wage_median, 101u);
  EXPECT_EQ(price->fair_wage, 101u);
  EXPECT_EQ(price->label, FairLabel::Fair);  // 130.65 is the limit: 130 is fair
  list[0].wage = 131;
  EXPECT_EQ(value(list, 1)->label, FairLabel::Overpaid);
}

TEST(FairPrice, TooFewComparablePlayersOrNoTargetAbility) {
  std::vector<Player> list = pool(50);
  list.erase(list.begin() + 1);  // nine left
  auto price = value(list, 1);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->label, FairLabel::InsufficientData);
  EXPECT_EQ(price->pool_size, 9u);
  EXPECT_FALSE(price->fair_wage || price->delta_pct || price->wage_min || price->wage_median);

  list = pool(50);
  list[0].ca.reset();
  price = value(list, 1);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->label, FairLabel::InsufficientData);
  EXPECT_EQ(price->pool_size, 0u);
}

TEST(FairPrice, AgesWithoutADateCountFromTheBirthYear) {
  // Without a date everybody's age is 2027 - birth year: the 1997 and 2003 players are still 3
  // years away, the same ten remain.
  auto price = value(pool(50), 1, std::nullopt);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->pool_size, 10u);
}

TEST(FairPrice, UnknownPlayerAndMissingWage) {
  EXPECT_EQ(value(pool(50), 999).error().code, "player_not_found");
  EXPECT_EQ(value({}, 1).error().code, "player_not_found");
  EXPECT_EQ(value(pool(50), 30).error().code, "no_data");  // no wage
  EXPECT_EQ(value(pool(50), 31).error().code, "no_data");  // wage 0
}

}  // namespace
}  // namespace fm_core
