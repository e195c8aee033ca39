// contract_values_test.cpp — the value rules of contract edits as tables: date texts, the unit
// rules of clause values with their refusal texts, the displays, and the date order across a batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_values.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

// Checks how a typed contract value becomes a stored number and how it is shown again. Tables of
// JSON values go through validate_clause_value, which gives either a raw number or an error whose
// code and detail are both compared. The display functions are then checked in the other
// direction, where rounding can change the typed amount. A date is a day of the year plus a year,
// and expiry cells hold days since the contract start, so the clause calls take that start along.
// The last test looks up dates across the edits of one batch.
TEST(ContractDates, TextRuleAndDayArithmetic) {
  struct Case {
    const char* text;
    std::optional<ContractDate> want;
  };
  // Accepted texts are ten characters long, so 2027-6-30 fails while 2027-+6-+1 passes, its signs
  // filling the missing digits, and gives day 152 for 1 June. Years run from 1900 to 2100. 2000 is
  // a leap year and 2100 is not, so 2100 ends on day 365.
  const std::vector<Case> cases = {
      {"2027-06-30", ContractDate{181, 2027}}, {"2024-02-29", ContractDate{60, 2024}},
      {"2000-02-29", ContractDate{60, 2000}},  {"2028-02-29", ContractDate{60, 2028}},
      {"2027-+6-+1", ContractDate{152, 2027}}, {"1900-01-01", ContractDate{1, 1900}},
      {"2100-12-31", ContractDate{365, 2100}}, {"2027-6-30", std::nullopt},
      {"2027-02-29", std::nullopt},            {"2100-02-29", std::nullopt},
      {"2101-01-01", std::nullopt},            {"1899-12-31", std::nullopt},
      {"+999-01-01", std::nullopt},            {" 2027-06-30", std::nullopt},
      {"2027-06-30-", std::nullopt},           {"2027-00-10", std::nullopt},
      {"2027-04-31", std::nullopt},            {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_contract_date(c.text), c.want) << c.text;

  // Day numbers run on across years without a gap: 2024 takes 366 of them, and day 365 of 2026 is
  // followed directly by day 1 of 2027. Expiry offsets are differences of such numbers.
  EXPECT_EQ(day_number(1, 1), 1);
  EXPECT_EQ(day_number(2025, 1) - day_number(2024, 1), 366);
  EXPECT_EQ(day_number(2027, 1) - day_number(2026, 365), 1);
}

TEST(ContractValues, UnitRulesGiveRawValuesOrTheirRefusal) {
  const ContractDate start{1, 2026};
  // The fourth value is the money per raw unit: 1000 / 1.1628 is 859.99 and is stored as 860,
  // while 1000 / 60.46 is 16.54 and is stored as 17.
  const ClauseCell money{"goal_bonus", "money", 0, 1.1628, 0, 4};
  const ClauseCell wage_money{"wage_after_caps", "money", 0, 60.46, 0, 4};
  const ClauseCell fee{"min_release_fee", "money", 0, 1.1628, 0, 4};
  const ClauseCell percent{"sell_on_percent", "percent", 0, 1.0, 0, 2};
  const ClauseCell years{"extension_option", "years", 0, 1.0, 0, 2};
  const ClauseCell expiry{"min_release_fee_expiry", "date", 0, 1.0, 0, 2};
  const ClauseCell unknown{"unknown", "unknown", 0, 1.0, 0, 4};
  struct Case {
    const ClauseCell* cell;
    json value;
    std::optional<std::uint32_t> raw;
    const char* error;  // detail when refused
  };
  // Limits do not all apply after rounding. 100.4 percent is refused although it would round to
  // 100, and -0.4 years is refused although it would round to 0, but 65534.4 years rounds down and
  // passes where 65534.5 would reach 65535. A fee of 1 is 0.86 units and is stored as 1. Numbers
  // may come as text with spaces or an exponent, but not with a thousands comma.
  const std::vector<Case> cases = {
      {&money, 1000, 860, nullptr},
      {&money, 1001, 861, nullptr},
      {&wage_money, 1000, 17, nullptr},
      {&money, " 1000 ", 860, nullptr},
      {&money, "1e3", 860, nullptr},
      {&money, 0, 0, nullptr},
      {&money, 1000000000, 859993120, nullptr},
      {&money, 1000000001, {}, "amount outside allowed range"},
      {&money, -1, {}, "amount outside allowed range"},
      {&money, "1,000", {}, "value must be a number"},
      {&money, "NaN", {}, "value must be a number"},
      {&money, "inf", {}, "value must be a number"},
      {&money, nullptr, {}, "value must be a number"},
      {&money, json::array(), {}, "value must be a number"},
      {&fee, 0, {}, "release fee below minimum"},
      {&fee, 0.5, {}, "release fee below minimum"},
      {&fee, 1, 1, nullptr},
      {&percent, 100, 100, nullptr},
      {&percent, 99.5, 100, nullptr},
      {&percent, -0.0, 0, nullptr},
      {&percent, 100.4, {}, "percent must be 0-100"},
      {&percent, -1, {}, "percent must be 0-100"},
      {&years, 65534.4, 65534, nullptr},
      {&years, 65534.5, {}, "years outside allowed range"},
      {&years, -0.4, {}, "years outside allowed range"},
      {&expiry, "2026-01-01", 0, nullptr},
      {&expiry, "2026-02-01", 31, nullptr},
      {&expiry, "2025-12-31", {}, "date before contract start"},
      {&expiry, 20260101, {}, "date must be a valid YYYY-MM-DD"},
      {&expiry, "2026-13-01", {}, "date must be a valid YYYY-MM-DD"},
      {&unknown, 5, {}, "entry not editable"},
  };
  for (const Case& c : cases) {
    auto raw = validate_clause_value(*c.cell, c.value, start);
    const std::string where = c.cell->key + " " + c.value.dump();
    if (c.raw) {
      ASSERT_TRUE(raw) << where << ": " << raw.error().text();
      EXPECT_EQ(*raw, *c.raw) << where;
    } else {
      ASSERT_FALSE(raw) << where;
      EXPECT_EQ(raw.error().detail, c.error) << where;
      EXPECT_EQ(raw.error().code, c.cell == &unknown ? "unknown_field" : "out_of_range") << where;
    }
  }
}

TEST(ContractValues, ExpiryLimitsCountFromTheContractStart) {
  const ClauseCell expiry{"min_release_fee_expiry", "date", 0, 1.0, 0, 2};
  // Early enough that the largest offset, about 179 years, still gives a date that
  // parse_contract_date takes; a start in 1930 would run past 2100.
  const ContractDate start{100, 1910};  // 65534 days later lies inside 2100
  const std::int64_t base = day_number(1910, 100);
  auto text_of = [&](std::int64_t offset) {
    return display_cell_value(expiry, static_cast<std::uint32_t>(offset), start);
  };
  EXPECT_EQ(text_of(0), "1910-04-10");
  const std::string last = text_of(65534);
  ASSERT_FALSE(last.empty());
  // The displayed text goes back through validation, so both directions have to agree on 65534. A
  // refusal would become 0 and fail the comparison.
  EXPECT_EQ(validate_clause_value(expiry, last, start).value_or(0), 65534u);
  const auto last_date = parse_contract_date(last);
  ASSERT_TRUE(last_date);
  EXPECT_EQ(day_number(last_date->year, last_date->day) - base, 65534);
  // One day more is refused.
  const ClauseCell probe{"x", "date", 0, 1.0, 0, 2};
  // Offset 65535 has no date text of its own, so the date is built as 65534 days after a start one
  // day later, which is 65535 days after the real start.
  const std::string beyond = display_cell_value(probe, 65535 - 1, ContractDate{101, 1910});
  auto refused = validate_clause_value(expiry, beyond, start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "date too far after contract start");
  EXPECT_EQ(display_cell_value(expiry, 65535, start), "never");
}

TEST(ContractValues, DisplaysOfRawAndTypedValues) {
  const ContractDate start{1, 2026};
  const ClauseCell money{"goal_bonus", "money", 0, 1.1628, 0, 4};
  const ClauseCell wage_money{"wage_after_caps", "money", 0, 60.46, 0, 4};
  const ClauseCell percent{"sell_on_percent", "percent", 0, 1.0, 0, 2};
  // Raw values are multiplied and rounded: 17 * 60.46 is 1027.82 and shows as 1028, although a
  // typed 1000 is what was stored as 17.
  EXPECT_EQ(display_cell_value(money, 860, start), "1000");
  EXPECT_EQ(display_cell_value(money, 861, start), "1001");
  EXPECT_EQ(display_cell_value(wage_money, 17, start), "1028");
  EXPECT_EQ(display_cell_value(percent, 15, start), "15");

  EXPECT_EQ(display_typed_value(json(50)), "50");
  EXPECT_EQ(display_typed_value(json(12.5)), "12.5");
  EXPECT_EQ(display_typed_value(json(50.0)), "50");
  EXPECT_EQ(display_typed_value(json(1e21)), "1000000000000000000000");
  // Text is trimmed but otherwise kept, leading zeros included, while numbers lose an empty
  // fraction and are written without an exponent.
  EXPECT_EQ(display_typed_value(json(" 0050 ")), "0050");
  EXPECT_EQ(display_typed_value(json(true)), "");

  EXPECT_EQ(display_wage(827), "50000");
  EXPECT_EQ(display_wage(0), "0");
  EXPECT_EQ(display_typed_wage(json(" 1500 ")), "1500");
  EXPECT_EQ(display_typed_wage(json(-5)), "0");
  EXPECT_EQ(display_typed_wage(json("abc")), "0");
  // 2027 has 365 days, so day 366 has no date and the display is empty.
  EXPECT_EQ(display_date(ContractDate{366, 2027}), "");
}

TEST(ContractValues, BatchDatesTheLastEditForThePlayerWins) {
  auto edit = [](const char* last, const char* field, json value) {
    ContractEdit e;
    e.identity = {"Ada", last, "1998-04-10"};
    e.field = field;
    e.value = std::move(value);
    return e;
  };
  const std::vector<ContractEdit> batch = {
      edit("Lovelace", "end", "2029-06-30"), edit("Lovelace", "start", "2027-07-01"),
      edit("Other", "end", "2020-01-01"),    edit("Lovelace", "end", "2030-06-30"),
      edit("Lovelace", "end", "not a date"),
  };
  // The later 2030 date replaces 2029, the other player's end is passed over, and the unreadable
  // last text does not hide the earlier valid one.
  EXPECT_EQ(find_batch_date(batch, batch[1], "end"), (ContractDate{181, 2030}));
  EXPECT_EQ(find_batch_date(batch, batch[0], "start"), (ContractDate{182, 2027}));
  EXPECT_EQ(find_batch_date(batch, batch[2], "start"), std::nullopt);

  EXPECT_TRUE(check_date_order({181, 2027}, {181, 2027}));
  auto refused = check_date_order({182, 2027}, {181, 2027});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error("out_of_range", "end date before start date"));
  // The year decides before the day: day 1 of 2028 is later than day 365 of 2027 despite the
  // smaller day number.
  EXPECT_FALSE(check_date_order({1, 2028}, {365, 2027}));
}

}  // namespace
}  // namespace fm_core
