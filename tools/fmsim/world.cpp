// world.cpp — the fixed tables of the world model, calendar helpers and the completion of a world
// whose players name clubs or nations that the world does not list.
#include "world.hpp"

#include <charconv>
#include <cstdio>
#include <unordered_set>

namespace fmsim {

// The indexes have gaps: 24, 25, 41, 44, 47, 48 and 49 are missing here and stand in kHiddenNames.
// Together the two tables name each of the 54 game indexes exactly once, and the generator relies
// on that to fill every attribute byte.
const std::array<NamedIndex, 47> kAttributeNames{{
    {"crossing", 0},       {"dribbling", 1},        {"finishing", 2},        {"heading", 3},
    {"long_shots", 4},     {"marking", 5},          {"off_the_ball", 6},     {"passing", 7},
    {"penalty_taking", 8}, {"tackling", 9},         {"vision", 10},          {"handling", 11},
    {"aerial_reach", 12},  {"command_of_area", 13}, {"communication", 14},   {"kicking", 15},
    {"throwing", 16},      {"anticipation", 17},    {"decisions", 18},       {"one_on_ones", 19},
    {"positioning", 20},   {"reflexes", 21},        {"first_touch", 22},     {"technique", 23},
    {"flair", 26},         {"corners", 27},         {"teamwork", 28},        {"work_rate", 29},
    {"long_throws", 30},   {"eccentricity", 31},    {"rushing_out", 32},     {"punching", 33},
    {"acceleration", 34},  {"free_kick_taking", 35}, {"strength", 36},       {"stamina", 37},
    {"pace", 38},          {"jumping_reach", 39},   {"leadership", 40},      {"balance", 42},
    {"bravery", 43},       {"aggression", 45},      {"agility", 46},         {"natural_fitness", 50},
    {"determination", 51}, {"composure", 52},       {"concentration", 53},
}};

const std::array<NamedIndex, 7> kHiddenNames{{
    {"left_foot", 24}, {"right_foot", 25}, {"dirtiness", 41}, {"consistency", 44},
    {"important_matches", 47}, {"injury_proneness", 48}, {"versatility", 49},
}};

const std::array<std::string_view, kPersonality> kPersonalityNames{
    "adaptability", "ambition", "loyalty", "pressure",
    "professionalism", "sportsmanship", "temperament", "controversy"};

const std::array<std::string_view, kPositions> kPositionNames{
    "GK", "SW", "D(L)", "D(C)", "D(R)", "M(C)", "M(L)", "DM", "M(R)", "AM(L)", "AM(C)", "AM(R)", "ST", "WB(L)", "WB(R)"};

// The place in the array is the clause type, so an entry put in or taken out shifts the type of
// all that follow. clause_form keeps a parallel string that has to change with it.
const std::array<std::string_view, 42> kClauseKeys{
    "min_release_fee", "relegation_release_fee", "non_promotion_release_fee", "annual_wage_rise",
    "promotion_wage_rise", "relegation_wage_cut", "non_player_job_release", "release_any_time",
    "sell_on_percent", "sell_on_profit_percent", "goal_landmark_bonus", "extension_after_games",
    "match_highest_earner", "wage_after_matches", "top_division_promotion_wage_rise",
    "top_division_relegation_wage_cut", "min_release_fee_foreign", "min_release_fee_higher_division",
    "min_release_fee_domestic", "wage_after_caps", "sponsor_wage_percent", "gate_receipts_percent",
    "extension_option", "waive_manager_compensation", "leave_compensation_percent",
    "extension_after_games_if_promoted", "extension_after_games_if_not_relegated",
    "min_release_fee_continental_main", "mls_guaranteed_contract", "auto_extension_if_promoted",
    "injury_release", "min_release_fee_continental_any", "appearance_bonus", "goal_bonus",
    "clean_sheet_bonus", "", "", "national_match_bonus", "squad_selection_bonus", "assist_bonus",
    "assist_landmark_bonus", "goals_assists_bonus"};

char clause_form(std::uint16_t type) {
  //                          0         1         2         3         4
  //                          012345678901234567890123456789012345678901
  static constexpr char kForms[] = "mmmpppffppmcfwppmmmwppyfpccmfyfmmmm??mmmmm";
  // 42 letters plus the terminating zero: a letter too many or too few stops the build instead of
  // shifting the forms of later types.
  static_assert(sizeof kForms == 43);
  return type < 42 ? kForms[type] : '?';
}

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1..12, as it indexes the table without a check; both callers make sure of it first.
int month_days(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<GameDay> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  // Reads exactly len digits at `at`. The end pointer check turns down a partial number such as
  // "1x", and the sign check is needed because from_chars would take "-123" as a year.
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    auto r = std::from_chars(text.data() + at, text.data() + at + len, out);
    return r.ec == std::errc() && r.ptr == text.data() + at + len && text[at] != '-' && text[at] != '+';
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  // The month is tested before month_days uses it as an index; the order of the conditions
  // matters.
  if (m < 1 || m > 12 || d < 1 || d > month_days(y, m)) return std::nullopt;
  // Day of the year: the day plus the lengths of the months before it. 2026-09-01 gives 1 + 243 =
  // 244.
  int day = d;
  for (int k = 1; k < m; ++k) day += month_days(y, k);
  return GameDay{static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(y)};
}

std::optional<std::string> format_date(GameDay g) {
  int y = g.year;
  // Bounding the day by the year's length also ends the month loop below by December. Day 366 of
  // 2023 is refused here.
  if (y < 1 || y > 9999 || g.day < 1 || g.day > (leap(y) ? 366 : 365)) return std::nullopt;
  // Whole months are taken off until the rest fits: day 244 of 2026 loses 243 days over eight
  // months and ends as month 9, day 1.
  int m = 1, d = g.day;
  while (d > month_days(y, m)) d -= month_days(y, m++);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

// Duplicate nations and clubs are refused before anything is added, but the my_clubs check comes
// last, so a WorldError from there leaves the added entries in the world.
void complete_world(World& w) {
  std::unordered_set<std::string> club_names, nation_codes;
  std::unordered_set<std::uint32_t> club_ids;
  for (const Nation& n : w.nations) {
    if (!nation_codes.insert(n.code).second) throw WorldError("nations: code \"" + n.code + "\" listed twice");
  }
  // Lowest id to try for an added club. It only moves forward and skips ids already taken, so
  // added clubs never collide with listed ones.
  std::uint32_t next_id = 1;
  for (const Club& c : w.clubs) {
    if (!club_names.insert(c.name).second) throw WorldError("clubs: \"" + c.name + "\" listed twice");
    club_ids.insert(c.id);
  }
  auto add_nation = [&](const std::string& code) {
    // Only the code is known for an added nation, so it serves as the name too.
    if (nation_codes.insert(code).second) w.nations.push_back(Nation{code, code});
  };
  for (const Club& c : w.clubs) {
    if (c.nation) add_nation(*c.nation);
  }
  auto visit = [&](const Player& p) {
    if (p.nation) add_nation(*p.nation);
    // The insert both tests and records the name, so a second player of the same unlisted club
    // adds nothing.
    if (p.club && club_names.insert(*p.club).second) {
      while (club_ids.count(next_id)) ++next_id;
      club_ids.insert(next_id);
      w.clubs.push_back(Club{*p.club, next_id, std::nullopt});
    }
  };
  // Ids go to added clubs in order of first mention, players before broken players.
  for (const Player& p : w.players) visit(p);
  for (const Player& p : w.broken_players) visit(p);
  // Checked after the visits, so a club that only a player names is accepted.
  for (const std::string& name : w.my_clubs) {
    if (!club_names.count(name)) throw WorldError("my_club: no club named \"" + name + "\"");
  }
}

}  // namespace fmsim
