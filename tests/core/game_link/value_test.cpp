// Date text reading, best position group and the value estimate against hand-worked figures.
#include <gtest/gtest.h>

#include "fm_core/game_link/value.hpp"

namespace fm_core {

// The accepted form is three numeric fields split by '-', each with at most one leading plus and
// as many leading zeros as it likes, and white space allowed only around the whole text. Anything
// else gives no date.
TEST(ParseYmd, Table) {
  struct Case {
    const char* text;
    std::optional<Ymd> want;
  };
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. The
  // year may go up to 2147483647, the largest signed 32-bit number; one more is refused, as is a
  // day too long for an integer. The no-break space row is split into two literals because a hex
  // escape takes every hex digit after it, and would swallow the year.
  const Case cases[] = {
      {"2024-02-29", Ymd{2024, 2, 29}},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", Ymd{2000, 2, 29}},
      {"2024-04-31", std::nullopt},
      {"2024-12-31", Ymd{2024, 12, 31}},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {" 2024-1-5 ", Ymd{2024, 1, 5}},
      {"\t2024-01-05\n", Ymd{2024, 1, 5}},
      {"\xC2\xA0" "2024-01-05\xE3\x80\x80", Ymd{2024, 1, 5}},  // no-break and ideographic space
      {"+2024-+01-05", Ymd{2024, 1, 5}},
      {"0002024-0001-00005", Ymd{2024, 1, 5}},
      {"2147483647-01-01", Ymd{2147483647, 1, 1}},
      {"2147483648-01-01", std::nullopt},
      {"2024-01-05-", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024/01/05", std::nullopt},
      {"2024-01-05T00:00", std::nullopt},
      {"2024--01-05", std::nullopt},
      {"++2024-01-05", std::nullopt},
      {"2024-+-05", std::nullopt},
      {"2024-01-99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"2024-0 1-05", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ymd(c.text), c.want) << '"' << c.text << '"';
}

TEST(BestPositionGroup, Table) {
  using R = std::vector<std::uint8_t>;
  // Builds the 15 ratings from index and value pairs, leaving the others at 0.
  auto with = [](std::initializer_list<std::pair<int, int>> set) {
    // Parentheses matter: braces would make a two-element list holding 15 and 0.
    R r(15, 0);
    for (auto [i, v] : set) r[i] = static_cast<std::uint8_t>(v);
    return r;
  };
  struct Case {
    R ratings;
    std::optional<PositionGroup> want;
  };
  // A rating of 1 is enough to name a group, but all zeros name none. Index 14 is a defender
  // though it follows the striker at 12, so groups are not contiguous ranges. Lists of 14 or 16
  // entries are refused even when full of 20s.
  const Case cases[] = {
      {with({{3, 18}, {12, 18}}), PositionGroup::DEF},  // tie: first in rating order
      {with({{3, 18}, {12, 19}}), PositionGroup::ST},
      {with({{0, 1}}), PositionGroup::GK},
      {with({{7, 20}}), PositionGroup::MID},
      {with({{10, 20}}), PositionGroup::AM},
      {with({{14, 20}}), PositionGroup::DEF},
      {with({}), std::nullopt},
      {R(14, 20), std::nullopt},
      {R(16, 20), std::nullopt},
      {R(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(best_position_group(c.ratings), c.want);
}

namespace {

Player valued(std::optional<std::uint8_t> ca, std::optional<std::uint8_t> pa,
              std::optional<std::uint16_t> reputation, int best_position, std::uint16_t birth_year,
              std::string birth = "") {
  Player p;
  p.ca = ca;
  p.pa = pa;
  p.reputation = reputation;
  // A negative position leaves the list empty, which stands for a player without ratings.
  if (best_position >= 0) {
    p.positions.assign(15, 1);
    p.positions[best_position] = 20;
  }
  p.birth_year = birth_year;
  // Without a birth text the birthday is 1 January, so 2002 becomes "2002-01-01".
  p.birth = birth.empty() ? std::to_string(birth_year) + "-01-01" : birth;
  return p;
}

}  // namespace

TEST(EstimatedValue, Table) {
  struct Case {
    const char* what;
    Player p;
    std::optional<std::string> date;
    std::optional<std::uint64_t> want;
  };
  // No row gives a date, so ages count from 2027: 2027 - 2002 = 25. The player without positions
  // gets the striker's 26'410, so a missing group costs nothing. The goalkeeper's figure is that
  // divided by e^2.838, about 17.08, which gives 1'546.
  const Case cases[] = {
      {"midfielder, age 25", valued(150, 170, 5000, 5, 2002), std::nullopt, 481'734'579},
      {"no positions, no reputation, age 30", valued(60, 80, std::nullopt, -1, 1997), std::nullopt,
       26'410},
      {"clamped to the ceiling", valued(200, 200, 10000, 5, 2009), std::nullopt, 500'000'000},
      {"clamped to the floor", valued(0, 0, std::nullopt, 0, 1900), std::nullopt, 1000},
      {"no ca", valued(std::nullopt, 80, 10, 5, 2000), std::nullopt, std::nullopt},
      {"no pa", valued(80, std::nullopt, 10, 5, 2000), std::nullopt, std::nullopt},
      // Low ca: the youth factor is 1, so a goalkeeper's exponent drops by the full 2.838.
      {"goalkeeper ca 60", valued(60, 80, std::nullopt, 0, 1997), std::nullopt, 1'546},
      {"striker ca 60", valued(60, 80, std::nullopt, 12, 1997), std::nullopt, 26'410},
  };
  for (const Case& c : cases) {
    // The view points into the row's own string, which outlives the call.
    const std::optional<std::string_view> date =
        c.date ? std::optional<std::string_view>(*c.date) : std::nullopt;
    EXPECT_EQ(estimated_value(c.p, date), c.want) << c.what;
  }
}

TEST(EstimatedValue, AgeCountsFromTheGameDate) {
  const Player p = valued(100, 120, 100, 12, 2000, "2000-06-15");
  const Player younger = valued(100, 120, 100, 12, 2001, "2001-06-15");
  // A null date must become an empty optional here, since a string_view cannot be built from a
  // null pointer.
  const auto at = [&](const Player& who, const char* date) {
    return estimated_value(who, date ? std::optional<std::string_view>(date) : std::nullopt);
  };
  // 26 the day before the birthday, 27 on it; without a date 2027 - 2000 = 27.
  EXPECT_EQ(at(p, "2027-06-14"), at(younger, "2027-06-15"));
  // Guards the equalities around it: they would prove nothing if age had no effect on this
  // player's value.
  EXPECT_NE(at(p, "2027-06-14"), at(p, "2027-06-15"));
  EXPECT_EQ(at(p, "2027-06-15"), at(p, nullptr));
  EXPECT_EQ(at(p, "not a date"), at(p, nullptr));
  // A birth text that does not parse: the year counts alone.
  Player odd = p;
  // On 1 January 2027 the full birth date would give 26; with the year alone it is 2027 - 2000 =
  // 27, the same as on the birthday.
  odd.birth = "bad";
  EXPECT_EQ(at(odd, "2027-01-01"), at(p, "2027-06-15"));
}

}  // namespace fm_core
