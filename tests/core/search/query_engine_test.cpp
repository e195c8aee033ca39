// The search engine over a small hand-made list: every filter, every sort order in both
// directions, paging. Players carry addr = their list position, so an expected order is a list of
// positions. The list holds ties, missing values, non-ASCII names and clubs, a contract end before
// 1950 and a wage of 0.
#include <gtest/gtest.h>

#include "fm_core/search/query.hpp"

namespace fm_core {
namespace {

using Order = std::vector<std::uint64_t>;

// One line of the table below, filled by position, so the field order must match the rows. birth
// and birth_year are separate because row 4 pairs an unreadable date with the year 2001.
struct QueryRow {
  const char* first;
  const char* last;
  const char* birth;
  std::uint16_t birth_year;
  std::optional<std::string> club, nation_code;
  std::optional<std::uint8_t> ca, pa;
  std::vector<std::pair<std::size_t, std::uint8_t>> ratings;  // position index -> rating
  // Tells a player with no positions list from one whose ratings are all 0; the two sort
  // differently. A row with ratings must set it, as they are written into the list it creates.
  bool has_positions;
  std::optional<std::uint64_t> wage, fee, est;
  std::optional<std::string> end, start;
  std::uint8_t pace, controversy;
};

constexpr auto none = std::nullopt;

std::vector<Player> query_fixture() {
  const std::size_t GK = 0, DL = 2, DC = 3, MC = 5, AMC = 10, ST = 12;
  // A row's place is its address in the expected orders, so inserting or moving one renumbers
  // them. Rows 2 and 3 tie on wage and, apart from case, on club; 3 and 4 share a full name; 7 and
  // 8 tie on nation, wage and ca.
  const QueryRow rows[] = {
      {"Çağlar", "Söyüncü", "1996-05-27", 1996, "Fenerbahçe", "TUR", 140, 150, {{DC, 18}}, true,
       50000, none, 10'000'000, "2028-06-30", "2023-07-01", 15, 5},
      {"ΣΟΦΟΣ", "Παπαδόπουλος", "2000-07-02", 2000, "Ολυμπιακός", "GRE", 120, 160,
       {{DC, 18}, {ST, 18}}, true, 0, 0, none, "1900-01-01", none, 12, 20},
      {"Ann", "Zeta", "2000-07-01", 2000, "arsenal", "ENG", none, none, {}, false, 1000, 5000, 2000,
       "2027-06-30", "2022-01-01", 15, 0},
      {"Bob", "Zeta", "2005-03-01", 2005, "Arsenal", "eng", 140, 140, {{ST, 20}}, true, 1000, none,
       3000, "2027-05-31", none, 20, 3},
      {"Bob", "Zeta", "bad", 2001, none, none, 60, 80, {}, true, none, none, none, none, none, 1, 3},
      {"dan", "de Vries", "2005-11-20", 2005, "Zürich", "NED", 90, 200, {{GK, 15}}, true, 2000, 100,
       5000, "2030-01-01", "2020-01-01", 15, 10},
      {"Eve", "Adams", "2006-01-01", 2006, "Ölçek", none, 200, 200, {{AMC, 20}, {ST, 10}}, true,
       999999, 1, 500'000'000, "2027-06-30", "2020-01-01", 0, 0},
      {"Ivo", "Roma", "2005-12-31", 2005, "Roma", "FRA", 100, 120, {{MC, 15}}, true, 300, none, 1000,
       "2026-01-01", none, 10, 7},
      {"Lea", "Romania", "1949-01-01", 1949, "Romania", "FRA", 100, 101, {{DL, 10}}, true, 300, 0,
       1000, "2029-12-31", "1949-06-30", 10, 7},
  };
  std::vector<Player> out;
  for (const QueryRow& r : rows) {
    Player p;
    // The size before the push_back is the index this player is about to get.
    p.addr = out.size();
    p.first_name = r.first;
    p.last_name = r.last;
    p.birth = r.birth;
    p.birth_year = r.birth_year;
    p.attrs.assign(kAttributeCount, 10);
    p.attrs[*attribute_position("pace")] = r.pace;
    p.club = r.club;
    p.nation_code = r.nation_code;
    p.ca = r.ca;
    p.pa = r.pa;
    if (r.has_positions) p.positions.assign(kPositionCount, 0);
    for (const auto& [index, rating] : r.ratings) p.positions[index] = rating;
    p.wage = r.wage;
    p.release_fee = r.fee;
    p.est_value = r.est;
    p.contract_end = r.end;
    p.contract_start = r.start;
    p.personality.controversy = r.controversy;
    out.push_back(std::move(p));
  }
  return out;
}

// Takes JSON text through the parser and the engine and keeps just the addresses, so a case covers
// both. total, if given, receives the number of matches before paging.
Order run(const std::vector<Player>& players, const std::string& query_text, std::size_t* total = nullptr) {
  const auto q = parse_query_text(query_text);
  EXPECT_TRUE(q.has_value()) << query_text;
  // EXPECT lets the function go on, and ASSERT can't be used where a value is returned. Returning
  // here avoids reading an empty optional; the failure is already recorded, even for a case that
  // expects an empty list.
  if (!q) return {};
  const QueryResult result = run_query(players, *q);
  if (total) *total = result.total;
  Order order;
  for (const Player& p : result.rows) order.push_back(p.addr);
  return order;
}

struct Case {
  const char* query;
  Order expected;
};

// Last names compare first, then first names: Adams, Roma, Romania, Söyüncü, Zeta three times, de
// Vries, then the Greek name. Ann precedes the two Bobs, who stay in list order.
const Order kAll = {6, 7, 8, 0, 2, 3, 4, 5, 1};  // the name order

// No case sets a sort, so each expected list follows the order of kAll. On 2026-07-01 player 2
// turns 26, while player 1, a day younger, is still 25, as is player 4 by 2026 - 2001. 2026-02-30
// is no date, so the year 2027 counts and players 1 and 2 are both 27.
TEST(QueryEngine, Filters) {
  const auto players = query_fixture();
  // Nobody meets a position entry with an unknown code or another minimum. By default that empties
  // the result; in any mode a second entry can still match, as GK at 15 finds player 5. As text,
  // "2027-06" comes before "2027-06-30", so that end_to keeps 2027-05-31 but not 2027-06-30. D(C)
  // needs the q delimiter, as its parenthesis and quote would end a plain raw string.
  const Case cases[] = {
      {"{}", kAll},
      // Name text: Unicode lower-casing on both sides, final sigma included.
      {R"({"text": "Ç"})", {0}},
      {R"({"text": "ΣΟΦΟΣ"})", {1}},
      {R"({"text": "σοφοσ"})", {}},
      {R"({"text": " "})", kAll},
      {R"({"text": "ZETA"})", {2, 3, 4}},
      {R"({"text": ""})", kAll},
      // Ages from a reference date, from 2027 without a readable one; a birth that does not parse
      // counts from birth_year.
      {R"({"ref_date": "2026-07-01", "min_age": 26, "max_age": 26})", {2}},
      {R"({"ref_date": "2026-07-01", "min_age": 25, "max_age": 25})", {4, 1}},
      {R"({"ref_date": "2026-02-30", "min_age": 27, "max_age": 27})", {2, 1}},
      {R"({"max_age": 21})", {6}},
      {R"({"min_age": 78})", {8}},
      {R"({"min_age": -5, "max_age": -1})", {}},
      // Attribute, hidden and personality bounds; unknown names restrict nothing.
      {R"({"attrs": [{"name": "pace", "min": 15}]})", {0, 2, 3, 5}},
      {R"({"attrs": [{"name": "Finishing", "min": 20}]})", kAll},
      {R"({"attrs": [{"name": "pace", "min": 16, "max": 14}]})", {}},
      {R"({"attrs": [{"name": "controversy", "max": 3}]})", {6, 2, 3, 4}},
      {R"({"attrs": [{"name": "pace", "min": 10}, {"name": "controversy", "min": 7}]})", {7, 8, 5, 1}},
      // Club tests.
      {R"({"free_agents_only": true})", {4}},
      {R"({"team": " ARSENAL "})", {2, 3}},
      {R"({"team": "rom"})", {7, 8}},
      {R"({"team": "ÖLÇ"})", {6}},
      {R"({"team": "   "})", kAll},
      {R"({"team": "a", "free_agents_only": true})", {}},
      // Positions: only min 10, 15 or 20 with a known code counts.
      {R"({"position_min": [{"code": "  st ", "min": 15}]})", {3, 1}},
      {R"({"position_min": [{"code": "ST", "min": 12}]})", {}},
      {R"({"position_min": [{"code": "ST", "min": 12}], "position_mode": "any"})", {}},
      {R"({"position_min": [{"code": "ST", "min": 12}, {"code": "gk", "min": 15}], "position_mode": " ANY "})", {5}},
      {R"q({"position_min": [{"code": "ST", "min": 10}, {"code": "D(C)", "min": 15}]})q", {1}},
      {R"q({"position_min": [{"code": "ST", "min": 10}, {"code": "D(C)", "min": 15}], "position_mode": "Any"})q", {6, 0, 3, 1}},
      {R"({"position_min": [{"code": "XX", "min": 10}, {"code": "GK", "min": 10}], "position_mode": "anyway"})", {}},
      {R"({"position_min": [{"code": "GK", "min": 10}]})", {5}},
      {R"({"position_min": [{"code": "GK", "min": 20}]})", {}},
      // Current and potential ability; players without a value fail any bound.
      {R"({"min_ca": 140})", {6, 0, 3}},
      {R"({"max_ca": 100})", {7, 8, 4, 5}},
      {R"({"min_pa": 200})", {6, 5}},
      {R"({"min_ca": 0})", {6, 7, 8, 0, 3, 4, 5, 1}},
      // Contract end: ends before 1950 never pass; bounds compare as text.
      {R"({"end_from": "2027-06-01", "end_to": "2028-12-31"})", {6, 0, 2}},
      {R"({"end_to": "2027-06"})", {7, 3}},
      {R"({"end_from": "1900-01-01"})", {6, 7, 8, 0, 2, 3, 5}},
      {R"({"end_from": " "})", kAll},
      {R"({"end_from": "2027-06-30", "end_to": "2027-06-30"})", {6, 2}},
      // Money: a wage of 0 is unknown; a release fee of 0 is a known fee.
      {R"({"wage_max": 1000000})", {6, 7, 8, 0, 2, 3, 5}},
      {R"({"wage_min": 1000, "wage_max": 2000})", {2, 3, 5}},
      {R"({"fee_max": 0})", {8, 1}},
      {R"({"fee_min": 1})", {6, 2, 5}},
      {R"({"est_value_min": 5000})", {6, 0, 5}},
      {R"({"est_value_max": 1000})", {7, 8}},
      {R"({"release": "has"})", {6, 8, 2, 5, 1}},
      {R"({"release": " NONE "})", {7, 0, 3, 4}},
      {R"({"release": "maybe"})", kAll},
      {R"({"team": "arsenal", "min_ca": 100})", {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(players, c.query), c.expected) << c.query;
}

// Ties show two ways of sorting downwards. By ca, players 0 and 3 (both 140) keep list order in
// either direction. By pace, 0, 2 and 5 (all 15) come out as 5, 2, 0, since the finished list is
// turned round.
TEST(QueryEngine, SortOrders) {
  const auto players = query_fixture();
  // A wage of 0 ranks as missing, so player 1 stays at the end with player 4, while a release fee
  // of 0 is the lowest fee. Contract dates in 1900 and 1949 rank as missing too. Age goes by the
  // full birth date: 7, 5 and 3 are born in December, November and March 2005. By positions,
  // player 4 without a rating ranks level with goalkeeper 5. left_foot is 0 for everyone, so
  // descending gives the plain list reversed.
  const Case cases[] = {
      // Name order: bytes, no case folding ("de Vries" after "Zeta"); reversed as a whole.
      {R"({})", kAll},
      {R"({"desc": true})", {1, 5, 4, 3, 2, 0, 8, 7, 6}},
      {R"({"sort_by": "Finishing", "desc": true})", {1, 5, 4, 3, 2, 0, 8, 7, 6}},
      {R"({"sort_by": "CA"})", kAll},
      {R"({"sort_by": ""})", kAll},
      {R"({"sort_by": "name"})", kAll},
      // Direction in the comparison: ties in list order and missing values last both ways.
      {R"({"sort_by": "ca"})", {4, 5, 7, 8, 1, 0, 3, 6, 2}},
      {R"({"sort_by": "ca", "desc": true})", {6, 0, 3, 1, 7, 8, 5, 4, 2}},
      {R"({"sort_by": "pa"})", {4, 8, 7, 3, 0, 1, 5, 6, 2}},
      {R"({"sort_by": "team"})", {2, 3, 0, 7, 8, 5, 6, 1, 4}},
      {R"({"sort_by": "team", "desc": true})", {1, 6, 5, 8, 7, 0, 2, 3, 4}},
      {R"({"sort_by": "nation"})", {2, 3, 7, 8, 1, 5, 0, 4, 6}},
      {R"({"sort_by": "nation", "desc": true})", {0, 5, 1, 7, 8, 2, 3, 4, 6}},
      {R"({"sort_by": "positions"})", {4, 5, 8, 0, 1, 7, 6, 3, 2}},
      {R"({"sort_by": "positions", "desc": true})", {3, 6, 7, 0, 1, 8, 4, 5, 2}},
      {R"({"sort_by": "wage"})", {7, 8, 2, 3, 5, 0, 6, 1, 4}},
      {R"({"sort_by": "wage", "desc": true})", {6, 0, 5, 2, 3, 7, 8, 1, 4}},
      {R"({"sort_by": "release_fee"})", {1, 8, 6, 5, 2, 0, 3, 4, 7}},
      {R"({"sort_by": "release_fee", "desc": true})", {2, 5, 6, 1, 8, 0, 3, 4, 7}},
      {R"({"sort_by": "est_value"})", {7, 8, 2, 3, 5, 0, 6, 1, 4}},
      {R"({"sort_by": "contract_end"})", {7, 3, 2, 6, 0, 8, 5, 1, 4}},
      {R"({"sort_by": "contract_end", "desc": true})", {5, 8, 0, 2, 6, 3, 7, 1, 4}},
      {R"({"sort_by": "contract_start"})", {5, 6, 2, 0, 1, 3, 4, 7, 8}},
      {R"({"sort_by": "contract_start", "desc": true})", {0, 2, 5, 6, 1, 3, 4, 7, 8}},
      // Reversed afterwards: equal keys come out in reverse list order.
      {R"({"sort_by": "age"})", {6, 7, 5, 3, 4, 1, 2, 0, 8}},
      {R"({"sort_by": "age", "desc": true})", {8, 0, 2, 1, 4, 3, 5, 7, 6}},
      {R"({"sort_by": "pace"})", {6, 4, 7, 8, 1, 0, 2, 5, 3}},
      {R"({"sort_by": "pace", "desc": true})", {3, 5, 2, 0, 1, 8, 7, 4, 6}},
      {R"({"sort_by": "controversy"})", {2, 6, 3, 4, 0, 7, 8, 5, 1}},
      {R"({"sort_by": "controversy", "desc": true})", {1, 5, 8, 7, 0, 4, 3, 6, 2}},
      {R"({"sort_by": "left_foot", "desc": true})", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(players, c.query), c.expected) << c.query;
}

TEST(QueryEngine, PagingAfterSorting) {
  const auto players = query_fixture();
  std::size_t total = 0;
  // total counts the matches, not the page, so an empty page still reports 9.
  EXPECT_EQ(run(players, R"({"limit": 0})", &total), Order{});
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(run(players, R"({"offset": 9})", &total), Order{});
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(run(players, R"({"offset": 3, "limit": 2})"), (Order{0, 2}));
  EXPECT_EQ(run(players, R"({"desc": true, "offset": 2, "limit": 3})"), (Order{4, 3, 2}));
  EXPECT_EQ(run(players, R"({"sort_by": "ca", "desc": true, "offset": 7})"), (Order{4, 2}));
  // Offset plus page size never wraps, whatever the numbers.
  EXPECT_EQ(run(players, R"({"offset": 18446744073709551615, "limit": 18446744073709551615})", &total),
            Order{});
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(run(players, R"({"offset": 8, "limit": 18446744073709551615})"), Order{1});
  // The limit is the largest 64-bit value. Adding the offset of 1 would wrap to 0 and give an
  // empty page; the right answer is nine matches minus the one skipped.
  EXPECT_EQ(run(players, R"({"offset": 1, "limit": 18446744073709551615})").size(), 8u);

  EXPECT_EQ(run_query(std::vector<Player>{}, Query{}).total, 0u);
  std::vector<Player> many(150, players[0]);
  // The copies share address 0, so they are renumbered. Their names are equal and keep list order,
  // which makes 99 the last address on a page of 100.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].addr = i;
  const QueryResult page = run_query(many, Query{});
  EXPECT_EQ(page.total, 150u);
  ASSERT_EQ(page.rows.size(), 100u);  // limit absent: 100
  EXPECT_EQ(page.rows.back().addr, 99u);
}

TEST(QueryEngine, LowerCasingIsUnicodeAndLocaleFree) {
  EXPECT_EQ(lower_unicode("İSTANBUL"), "i\u0307stanbul");  // full mapping, never a dotless i
  EXPECT_EQ(lower_unicode("IŞIK"), "işik");
  EXPECT_EQ(lower_unicode("ΣΟΦΟΣ ΟΔΟΣ"), "σοφος οδος");      // final sigma at each word end
  // The literals are split because B and b are hex digits and would be read as part of the \xff
  // escape.
  EXPECT_EQ(lower_unicode("A\xff" "B"), "a\xff" "b");         // ill-formed bytes pass through
}

TEST(QueryEngine, IndexOfAnotherListIsNotTrusted) {
  const auto players = query_fixture();
  const std::vector<Player> fewer(players.begin(), players.begin() + 3);
  // The index describes three players, the list nine. Player 6 has the top ca of 200 and lies
  // outside the index, so finding it first, with a total of 9, shows that the whole list was
  // searched.
  const SearchIndex stale = build_search_index(fewer);
  Query q;
  q.sort_by = "ca";
  q.desc = true;
  EXPECT_EQ(run_query(players, stale, q).rows.front().addr, 6u);
  EXPECT_EQ(run_query(players, stale, q).total, 9u);
}

TEST(QueryEngine, ValueNamesAndMatchListSorts) {
  const auto players = query_fixture();
  // The slot is the position in attrs. Names match exactly, so a capital or a trailing blank gives
  // no getter, and neither does ca, although it is a sort key.
  EXPECT_EQ(resolve_value_getter("crossing")->slot, 0u);
  EXPECT_FALSE(resolve_value_getter("Crossing"));
  EXPECT_FALSE(resolve_value_getter("pace "));
  EXPECT_FALSE(resolve_value_getter("ca"));
  // Every hidden and personality name reads what hidden_or_personality_value reads.
  Player p = players[1];
  // Six fields get the distinct values 1 to 6, so a getter that reads the wrong one of them
  // returns a different number.
  std::uint8_t v = 1;
  for (auto* field : {&p.hidden.left_foot, &p.hidden.versatility, &p.personality.adaptability,
                      &p.personality.controversy, &p.hidden.dirtiness, &p.personality.temperament})
    *field = v++;
  for (std::string_view name : EXTRA_VALUE_NAMES)
    EXPECT_EQ((*resolve_value_getter(name))(p), hidden_or_personality_value(p, name)) << name;
  Player short_attrs = p;
  short_attrs.attrs.resize(3);
  EXPECT_EQ((*resolve_value_getter("pace"))(short_attrs), 0);  // never read past the list

  // A text that is the start of another sorts first, and desc swaps that. A missing text comes
  // after a present one in both directions, which keeps unknown values at the end.
  EXPECT_EQ(compare_optional_text("Roma", "Romania", false), std::strong_ordering::less);
  EXPECT_EQ(compare_optional_text("Roma", "Romania", true), std::strong_ordering::greater);
  EXPECT_EQ(compare_optional_text(std::nullopt, "a", true), std::strong_ordering::greater);
  EXPECT_EQ(compare_optional_text("a", std::nullopt, true), std::strong_ordering::less);
  EXPECT_EQ(compare_optional_text(std::nullopt, std::nullopt, false), std::strong_ordering::equal);
  // Z is a single byte below 0x80, while Ö and its lower-case form start with 0xC3, so byte order
  // puts Zürich first.
  EXPECT_EQ(compare_optional_text("Zürich", "Ölçek", false), std::strong_ordering::less);

  // The match-list sorts give the engine's orders.
  for (const bool desc : {false, true}) {
    // The lists hold pointers into players, which must stay alive and unmoved while they are used.
    MatchList clubs, nations, values;
    for (const Player& q : players) clubs.push_back(&q);
    nations = values = clubs;
    sort_matches_by_club(clubs, desc);
    sort_matches_by_nation_code(nations, desc);
    sort_matches_by_value(values, *resolve_value_getter("pace"));
    // The value sort takes no direction. Turning the finished list round matches what the engine
    // does for pace, so ties reverse as well.
    if (desc) std::reverse(values.begin(), values.end());
    auto addrs = [](const MatchList& list) {
      Order out;
      for (const Player* q : list) out.push_back(q->addr);
      return out;
    };
    const std::string d = desc ? "true" : "false";
    EXPECT_EQ(addrs(clubs), run(players, R"({"sort_by": "team", "desc": )" + d + "}"));
    EXPECT_EQ(addrs(nations), run(players, R"({"sort_by": "nation", "desc": )" + d + "}"));
    EXPECT_EQ(addrs(values), run(players, R"({"sort_by": "pace", "desc": )" + d + "}"));
  }
}

}  // namespace
}  // namespace fm_core
