// bulk_plan_test.cpp — rules over every match turned into staged edits: the arithmetic with its
// bounds, the report, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fm_core/editing/bulk_plan.hpp"

namespace {

// Turns lists of rules into staged edits for made-up players and checks the resulting values, the
// report and the errors. Each rule list goes to build_bulk_plan together with the players and a
// number that comes back as store_gen in the JSON. Rules on the same field run in order on one
// running value, and a player whose final value equals the starting one is reported as unchanged.
// The last test covers reading a single rule from JSON.
fm_core::Player player(std::string first, std::uint8_t finishing, std::uint8_t controversy = 5) {
  fm_core::Player p;
  p.first_name = std::move(first);
  p.last_name = "X";
  p.birth = "2000-01-01";
  p.birth_year = 2000;
  p.attrs.assign(fm_core::kAttributeCount, 10);
  // Index 2 is finishing; the other attributes stay at 10, so a rule on finishing is the only
  // thing that can make two players differ.
  p.attrs[2] = finishing;
  p.personality.controversy = controversy;
  return p;
}

fm_core::Rule rule(std::string field, std::string op, std::int64_t v,
                   std::optional<std::int64_t> min = {}, std::optional<std::int64_t> max = {}) {
  return {std::move(field), std::move(op), v, min, max};
}

TEST(BulkPlan, RulesClampAndReport) {
  struct Case {
    std::uint8_t current;
    std::vector<fm_core::Rule> rules;
    std::optional<int> display;  // none: "unchanged"
    bool clamped;
  };
  // 18 + 5 is 23 and is cut to 20, 3 - 5 is cut to 1, and 12 + 5 stops at the rule's own maximum
  // of 15. A cut that lands on the starting value counts as unchanged. In the last row 10 goes to
  // 12 and back to 10, so nothing is staged.
  const std::vector<Case> cases = {
      {18, {rule("finishing", "add", 5)}, 20, true},
      {12, {rule("finishing", "add", 5, {}, 15)}, 15, true},
      {15, {rule("finishing", "add", 5, {}, 15)}, std::nullopt, false},
      {3, {rule("finishing", "sub", 5)}, 1, true},
      {1, {rule("finishing", "sub", 5)}, std::nullopt, false},
      {7, {rule("finishing", "add", 2), rule("finishing", "set", 10)}, 10, false},
      {10, {rule("finishing", "add", 2), rule("finishing", "set", 10)}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::vector<fm_core::Player> players = {player("A", c.current)};
    auto plan = fm_core::build_bulk_plan(players, {}, c.rules, 7);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->report.players, 1u);
    if (c.display) {
      ASSERT_EQ(plan->staged.size(), 1u) << int(c.current);
      EXPECT_EQ(plan->staged[0].edit.display, *c.display);
      EXPECT_EQ(plan->staged[0].before, c.current);
      EXPECT_EQ(plan->staged[0].clamped, c.clamped);
      EXPECT_EQ(plan->report.clamped, c.clamped ? 1u : 0u);
    } else {
      EXPECT_TRUE(plan->staged.empty());
      EXPECT_EQ(plan->report.unchanged, 1u);
      EXPECT_EQ(plan->report.items[0].reason, "unchanged");
    }
  }
  const std::vector<fm_core::Player> players = {player("A", 10, 5)};
  // Controversy accepts 0, while the refusals below show that ambition does not.
  auto personality = fm_core::build_bulk_plan(players, {}, {{rule("controversy", "set", 0)}}, 3);
  ASSERT_TRUE(personality);
  EXPECT_EQ(personality->staged[0].edit.kind, fm_core::EditKind::Personality);
  const auto json = nlohmann::json::parse(fm_core::bulk_plan_json(*personality));
  EXPECT_EQ(json["store_gen"], 3);
  EXPECT_EQ(json["staged"][0]["edit"]["kind"], "personality");
}

TEST(BulkPlan, Refusals) {
  const std::vector<fm_core::Player> one = {player("A", 10)};
  struct Case {
    std::vector<fm_core::Rule> rules;
    const char* error;
  };
  // Operation and field names are case-sensitive, and a minimum above the maximum is refused. One
  // unknown field refuses the whole list, even after a valid rule.
  const std::vector<Case> cases = {
      {{}, "invalid_rules"},
      {std::vector<fm_core::Rule>(11, rule("finishing", "add", 1)), "invalid_rules"},
      {{rule("ambition", "set", 0)}, "invalid_rules"},
      {{rule("finishing", "add", 20)}, "invalid_rules"},
      {{rule("finishing", "ADD", 2)}, "invalid_rules"},
      {{rule("finishing", "add", 2, 15, 12)}, "invalid_rules"},
      {{rule("Finishing", "add", 2)}, "unknown_attr"},
      {{rule("finishing", "add", 2), rule("speed", "add", 1)}, "unknown_attr"},
  };
  for (const Case& c : cases) {
    auto plan = fm_core::build_bulk_plan(one, {}, c.rules, 1);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), c.error);
  }
  // Both the players and the rules are empty here, so the answer shows that missing players are
  // reported before invalid rules.
  EXPECT_EQ(fm_core::build_bulk_plan({}, {}, {}, 1).error().text(), "not_connected");

  std::vector<fm_core::Player> many;
  // Each player goes from 10 to 11 and so yields one edit. 5001 edits are refused with their
  // count, and dropping one player gives 5000, which is accepted.
  for (int i = 0; i < 5001; ++i) many.push_back(player(std::to_string(i), 10));
  const std::vector<fm_core::Rule> up = {rule("finishing", "add", 1)};
  EXPECT_EQ(fm_core::build_bulk_plan(many, {}, up, 1).error().text(), "too_many_edits: 5001");
  many.pop_back();
  EXPECT_TRUE(fm_core::build_bulk_plan(many, {}, up, 1));
}

TEST(BulkPlan, RuleReaderForms) {
  auto obj = fm_core::read_rule_json(nlohmann::json::parse(R"({"field":"pace","op":"add","value":2,"min":null})"));
  ASSERT_TRUE(obj);
  // A null minimum reads the same as none, and the maximum may be left out entirely.
  EXPECT_EQ(obj->min, std::nullopt);
  // The array form is positional, in the order field, op, value, min, max, and a short array is
  // refused by its length.
  auto arr = fm_core::read_rule_json(nlohmann::json::parse(R"(["pace","set",5,1,9])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->max, 9);
  EXPECT_EQ(fm_core::read_rule_json(nlohmann::json::parse(R"(["pace","set"])")).error().text(),
            "invalid length 2, expected struct Rule with 5 elements");
  EXPECT_EQ(fm_core::read_rule_json(nlohmann::json::parse(R"({"field":"pace","op":"add"})")).error().text(),
            "missing field `value`");
  EXPECT_EQ(fm_core::read_rule_json(nlohmann::json::parse("1")).error().text(),
            "invalid type: integer `1`, expected struct Rule");
}

}  // namespace
