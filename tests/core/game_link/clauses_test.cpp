// The clause table: every type in both amount forms, the worked examples, and the key sets.
#include <gtest/gtest.h>

#include <cmath>

#include "fm_core/game_link/clauses.hpp"

namespace fm_core {

namespace {

// Checks how an amount and a 32-bit word become a readable Clause. The upper half of the word is
// the type and the lower half the parameter, and an amount of 0xFFFFFFFF means there is none: word
// 0x0003000A is type 3 with parameter 10. Worked examples come first, then loops over the type
// numbers tie describe_clause to the unit, editable and removable lookups. Money conversion and
// its clamping are tested on their own at the end.
Clause known(const char* kind, const char* name, double value, const char* unit,
             std::optional<std::uint16_t> param, bool editable, bool removable) {
  return Clause{kind, name, value, unit, param, editable, removable, std::nullopt};
}

// The raw text is the amount and the word in eight lower-case hex digits each, so 500 with word
// 0x0003000A gives 000001f4:0003000a and the input is not lost.
Clause unknown(const char* raw) {
  return Clause{"unknown", "Unknown clause", 0, "unknown", std::nullopt, false, false, raw};
}

}  // namespace

// googletest finds this through argument-dependent lookup for its failure messages, so it has to
// stay in the namespace of Clause.
void PrintTo(const Clause& c, std::ostream* os) {
  *os << c.kind << " '" << c.name << "' " << c.value << ' ' << c.unit << " param="
      << (c.param ? std::to_string(*c.param) : "-") << " e=" << c.editable << " r=" << c.removable
      << " raw=" << c.raw.value_or("-");
}

TEST(DescribeClause, WorkedExamples) {
  struct Case {
    std::uint32_t amount, word;
    Clause want;
  };
  // Money is multiplied and rounded: 1000 x 1.1628 = 1162.8 gives 1163, and wage type 13 gives
  // 1000 x 60.46 = 60460. Percent, years and count take their value from the parameter, so 0xC8
  // reads as 200. A parameter of 0xFFFF means none for type 0 but is kept for type 13. The largest
  // amount, 0xFFFFFFFE, gives a result that no longer fits in 32 bits.
  const Case cases[] = {
      {1000, 0x00000005, known("min_release_fee", "Minimum release fee", 1163, "money", 5, true, true)},
      {1000, 0x0000FFFF, known("min_release_fee", "Minimum release fee", 1163, "money", std::nullopt, true, true)},
      {1000, 0x000DFFFF, known("wage_after_matches", "Wage rise after matches", 60460, "money", 0xFFFF, true, false)},
      {0xFFFFFFFF, 0x0003000A, known("annual_wage_rise", "Annual wage rise", 10, "percent", std::nullopt, true, false)},
      {0xFFFFFFFF, 0x00070000, known("release_any_time", "Release player at any time", 0, "flag", std::nullopt, false, false)},
      {0xFFFFFFFF, 0x000300C8, known("annual_wage_rise", "Annual wage rise", 200, "percent", std::nullopt, true, false)},
      {0xFFFFFFFF, 0x00160002, known("extension_option", "Extension option", 2, "years", std::nullopt, true, false)},
      {0xFFFFFFFF, 0x000B0014, known("extension_after_games", "One year extension after league games", 20, "count", std::nullopt, false, false)},
      {1, 0x00290001, known("goals_assists_bonus", "Goals and assists bonus", 1, "money", 1, false, false)},
      {0xFFFFFFFE, 0x00210000, known("goal_bonus", "Goal bonus", 4994187969, "money", 0, true, false)},
      {500, 0x0003000A, unknown("000001f4:0003000a")},
      {0xFFFFFFFF, 0x00000001, unknown("ffffffff:00000001")},
      {7, 0x00230000, unknown("00000007:00230000")},
      {7, 0x00240000, unknown("00000007:00240000")},
      {7, 0x002A0000, unknown("00000007:002a0000")},
      {0xFFFFFFFF, 0xFFFFFFFF, unknown("ffffffff:ffffffff")},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_clause(c.amount, c.word), c.want) << std::hex << c.word;
}

TEST(DescribeClause, EveryTypeAcceptsExactlyOneAmountForm) {
  // Money and wage types need an amount; the others must have none. Either way, the wrong form
  // is the unknown item, and types 35, 36 and 42 up are unknown in both.
  int money = 0, other = 0;
  for (std::uint32_t type = 0; type < 64; ++type) {
    const Clause with = describe_clause(100, type << 16);
    const Clause without = describe_clause(0xFFFFFFFF, type << 16);
    if (type >= 42 || type == 35 || type == 36) {
      EXPECT_EQ(with.kind, "unknown");
      EXPECT_EQ(without.kind, "unknown");
      continue;
    }
    EXPECT_NE(with.kind == "unknown", without.kind == "unknown") << type;
    const Clause& good = with.kind == "unknown" ? without : with;
    EXPECT_FALSE(good.raw);
    // The unit is money exactly when the form with an amount was the one accepted.
    EXPECT_EQ(good.unit == "money", with.kind != "unknown") << type;
    (good.unit == "money" ? money : other)++;
    const auto entry = clause_unit_factor(good.kind);
    ASSERT_TRUE(entry) << good.kind;
    EXPECT_EQ(entry->unit, good.unit);
    const bool wage = type == 13 || type == 19;
    EXPECT_DOUBLE_EQ(entry->factor, good.unit != "money" ? 1.0 : wage ? 60.46 : 1.1628);
  }
  EXPECT_EQ(money, 19);  // 17 money and 2 wage types
  EXPECT_EQ(other, 21);
  // Types 0 to 41 without 35 and 36 leave 40 kinds, the 19 and 21 counted above.
  EXPECT_EQ(CLAUSE_KEY_MAP().size(), 40u);
  EXPECT_FALSE(clause_unit_factor("unknown"));
  EXPECT_FALSE(clause_unit_factor("min_release_fee_expiry"));
}

TEST(ClauseKeys, EditableAndRemovableSets) {
  int editable = 0, removable = 0;
  for (std::uint32_t type = 0; type < 42; ++type) {
    // Gives each type the amount form it accepts, because the wrong form yields an unknown clause
    // and would drop out of the counts. The condition picks the 19 money and wage types; 35 and 36
    // are unknown either way.
    const Clause c = describe_clause(type == 13 || type == 19 || type <= 2 || type == 10 ||
                                             (type >= 16 && type <= 18) || type == 27 ||
                                             (type >= 31 && type != 35 && type != 36)
                                         ? 1
                                         : 0xFFFFFFFF,
                                     type << 16);
    editable += c.editable;
    removable += c.removable;
    EXPECT_EQ(c.editable, is_editable_clause_key(c.kind));
  }
  EXPECT_EQ(editable, 15);  // the sixteenth key, min_release_fee_expiry, is no clause type
  EXPECT_EQ(removable, 4);
  EXPECT_TRUE(is_editable_clause_key("min_release_fee_expiry"));
  // Keys match exactly: a capital letter, a trailing blank or an empty text is refused.
  for (const char* key : {"unknown", "goals_assists_bonus", "relegation_release_fee",
                          "Min_release_fee", "min_release_fee ", ""})
    EXPECT_FALSE(is_editable_clause_key(key)) << key;
  EXPECT_FALSE(is_removable_clause_key("sell_on_percent"));
  EXPECT_TRUE(is_removable_clause_key("min_release_fee_foreign"));
  const Clause made = make_clause("top_division_relegation_wage_cut", "x", 3, "percent", 4);
  EXPECT_TRUE(made.editable && made.removable && !made.raw);
}

TEST(Money, ConversionAndSaturation) {
  EXPECT_EQ(convert_money(1000, MONEY_FACTOR), 60460);
  EXPECT_EQ(convert_money(1, 0.5), 1);    // halves away from zero
  EXPECT_EQ(convert_money(3, 0.5), 2);
  // Converting a NaN, a negative or a too large double to an unsigned integer is undefined in C++,
  // so such values are settled first, to 0 or to the maximum. Fractions are cut, not rounded: 12.9
  // gives 12.
  EXPECT_EQ(saturating_u64(-5), 0u);
  EXPECT_EQ(saturating_u64(std::nan("")), 0u);
  EXPECT_EQ(saturating_u64(12.9), 12u);
  EXPECT_EQ(saturating_u64(1e30), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace fm_core
