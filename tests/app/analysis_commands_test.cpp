// The analysis commands through the dispatcher, where the answer does not depend on a running
// game: argument refusals with their texts, the order of the checks (years before the list, the
// list before anything else) and not_found for unknown players, clubs and snapshots.
#include "command_env.hpp"

namespace app_lib::testing {
namespace {

// Builds players that differ only in `addr` and `club`, so a lookup in these tests can succeed or
// fail only on those two values.
fm_core::Player club_player(std::uint64_t addr, const char* club) {
  fm_core::Player p;
  p.addr = addr;
  p.first_name = "Ada";
  p.last_name = "Berg";
  p.birth = "2008-01-01";
  p.birth_year = 2008;
  // Both lists get their full length, so code that indexes them by attribute or position stays
  // within bounds.
  p.attrs.assign(fm_core::kAttributeCount, 10);
  p.positions.assign(fm_core::kPositionCount, 10);
  p.club = club;
  p.ca = 120;
  p.pa = 170;
  return p;
}

using AnalysisCommandsTest = CommandEnv;

// No players are loaded here, so a refusal that names an argument, not "not_connected", shows that
// arguments are read before the list is checked.
TEST_F(AnalysisCommandsTest, ArgumentsAreReadBeforeTheBody) {
  const struct {
    const char* command;
    // The numeric rows sit just outside their type: -1 is below zero, 4294967296 is one above the
    // u32 maximum and 256 is one above the u8 maximum.
    Json args;
    const char* message;
  } cases[] = {
      {"radar",
       {{"filter", "x"}},
       R"(invalid args `filter` for command `radar`: invalid type: string "x", expected struct RadarFilter)"},
      {"radar",
       {{"filter", {{"limit", -1}}}},
       "invalid args `filter` for command `radar`: invalid value: integer `-1`, expected u32"},
      {"similar_players",
       {{"filter", nullptr}},
       "invalid args `addr` for command `similar_players`: command similar_players missing "
       "required key addr"},
      {"similar_players",
       {{"addr", 1}, {"filter", {{"cheaper_only", nullptr}}}},
       "invalid args `filter` for command `similar_players`: invalid type: null, expected a "
       "boolean"},
      {"projection",
       {{"playerId", 1}, {"years", 4294967296}},
       "invalid args `years` for command `projection`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"squad_gap",
       {{"team", "A"}, {"years", 256}},
       "invalid args `years` for command `squad_gap`: invalid value: integer `256`, expected u8"},
      {"fair_price", Json::object(),
       "invalid args `playerId` for command `fair_price`: command fair_price missing required key "
       "playerId"},
  };
  // The whole text is compared, and EXPECT lets the later rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), rejected(c.message)) << c.command;
}

TEST_F(AnalysisCommandsTest, EmptyListAndUnknownNames) {
  // 6 fits a u8, so it passes argument reading and is refused by the command's own range check; 0
  // passes both and reaches the empty list.
  EXPECT_EQ(call("squad_gap", {{"team", "A"}, {"years", 6}}), rejected("invalid_years"));
  EXPECT_EQ(call("squad_gap", {{"team", "A"}, {"years", 0}}), rejected("not_connected"));
  EXPECT_EQ(call("radar", Json::object()), rejected("not_connected"));
  // Even with a snapshot named, the empty list is reported first.
  EXPECT_EQ(call("radar", {{"filter", {{"since_snapshot", 1}}}}), rejected("not_connected"));
  EXPECT_EQ(call("similar_players", {{"addr", 1}}), rejected("not_connected"));
  EXPECT_EQ(call("projection", {{"playerId", 1}, {"years", 1}}), rejected("not_connected"));

  // With a list present, "not_connected" no longer hides the lookups that follow.
  load_players({club_player(1, "Ajax"), club_player(2, "PSV")});
  // Only addresses 1 and 2 exist. Unlike `squad_gap` with 6, `projection` with 9 years reports the
  // unknown player, not the years.
  EXPECT_EQ(call("projection", {{"playerId", 9}, {"years", 9}}), rejected("not_found"));
  // Club names match by case: "ajax" does not find "Ajax".
  EXPECT_EQ(call("squad_gap", {{"team", "ajax"}, {"years", 0}}), rejected("not_found"));
  EXPECT_EQ(call("similar_players", {{"addr", 9}}), rejected("not_found"));
  // The snapshot is looked up before any player is selected.
  EXPECT_EQ(call("radar", {{"filter", {{"since_snapshot", 42}, {"group", "none"}}}}),
            rejected("not_found"));
}

}  // namespace
}  // namespace app_lib::testing
