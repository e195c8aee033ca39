// The indexed engine against a dumb oracle: every rule of the filter written out per player, a
// std::stable_sort that lower-cases at every comparison, then the page. Random lists full of ties,
// missing values and non-ASCII texts; random queries over every key. Also checks that
// `run_query_all` equals paging through `run_query` in pages of 5000.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>

#include "fm_core/search/query.hpp"
#include "fm_core/common/utf8.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

// The index range is closed, so a pool must hold at least one value: for an empty one size() - 1
// wraps to the largest size_t. The result refers into the pool, so a caller passing a temporary
// has to copy the value within the same expression.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& pool) {
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}
bool chance(std::mt19937& rng, double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; }
int between(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); }

using Text = std::optional<std::string>;

// Every draw comes from the one generator passed in, so adding, removing or moving a draw here
// changes all later players and queries of a seeded run.
Player random_player(std::mt19937& rng, std::uint64_t addr) {
  static const std::vector<std::string> firsts = {"Ann", "ann", "Bob", "Çağlar", "ΣΟΦΟΣ", "İlkay", "Zoë"};
  static const std::vector<std::string> lasts = {"Zeta", "zeta", "de Vries", "Söyüncü", "Παπαδόπουλος",
                                                 "Roma", "Romania", "ΌΣΟΣ"};
  // "Arsenal" and "arsenal" share one lower-case key, so a team sort must keep them in list order,
  // while "Roma" is a prefix of "Romania" and a text match for it. No value means a free agent.
  static const std::vector<Text> clubs = {std::nullopt, "Arsenal", "arsenal", "ARSENAL FC", "Zürich",
                                          "Ölçek", "Roma", "Romania", "İstanbul", "ΣΟΣ"};
  static const std::vector<Text> nations = {std::nullopt, "ENG", "eng", "FRA", "TUR", "GRE"};
  static const std::vector<Text> odd_dates = {std::nullopt, "1900-01-01", "2027-06", "2027-02-30"};
  static const std::vector<std::uint8_t> ratings = {0, 5, 10, 12, 15, 18, 20};
  // Days stop at 28 so that they exist in each month, and the zero padding makes text order equal
  // to date order.
  auto date = [&](int y0, int y1) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", between(rng, y0, y1), between(rng, 1, 12),
                  between(rng, 1, 28));
    return std::string(buf);
  };
  auto optional_money = [&](std::vector<std::uint64_t> values) -> std::optional<std::uint64_t> {
    if (chance(rng, 0.15)) return std::nullopt;
    return pick(rng, values);
  };
  Player p;
  p.addr = addr;
  p.first_name = pick(rng, firsts);
  p.last_name = pick(rng, lasts);
  p.birth = chance(rng, 0.05) ? "bad" : date(1945, 2010);
  // Now and then a birth year that disagrees with the birth text, as a broken record might.
  const bool own_year = p.birth == "bad" || chance(rng, 0.05);
  // std::stoi throws on "bad", so that text must take the between branch, which own_year ensures.
  p.birth_year = static_cast<std::uint16_t>(own_year ? between(rng, 1940, 2010) : std::stoi(p.birth.substr(0, 4)));
  p.attrs.resize(kAttributeCount);
  for (auto& a : p.attrs) a = static_cast<std::uint8_t>(between(rng, 1, 20));
  p.club = pick(rng, clubs);
  p.nation_code = pick(rng, nations);
  if (!chance(rng, 0.2)) {
    p.positions.resize(kPositionCount);
    for (auto& r : p.positions) r = pick(rng, ratings);
  }
  if (!chance(rng, 0.1)) p.ca = static_cast<std::uint8_t>(between(rng, 0, 20) * 10);
  if (!chance(rng, 0.1)) p.pa = static_cast<std::uint8_t>(between(rng, 0, 20) * 10);
  p.contract_end = chance(rng, 0.3) ? pick(rng, odd_dates) : Text(date(2024, 2032));
  p.contract_start = chance(rng, 0.3) ? pick(rng, odd_dates) : Text(date(2015, 2026));
  p.wage = optional_money({0, 500, 1000, 5000, 80000});
  // Half the players have no fee and 15 percent of the rest lose it too, which leaves 0.5 * 0.85 =
  // 42.5 percent with one. A fee of 0 is a known value, unlike a wage of 0.
  p.release_fee = chance(rng, 0.5) ? std::nullopt : optional_money({0, 1, 100000});
  p.est_value = optional_money({1000, 25000, 1000000});
  p.hidden.left_foot = static_cast<std::uint8_t>(between(rng, 1, 20));
  p.hidden.injury_proneness = static_cast<std::uint8_t>(between(rng, 1, 20));
  p.personality.controversy = static_cast<std::uint8_t>(between(rng, 0, 20));
  p.personality.ambition = static_cast<std::uint8_t>(between(rng, 1, 20));
  return p;
}

Query random_query(std::mt19937& rng) {
  static const std::vector<std::string> texts = {"a", "ZE", "ç", "σ", " ", "İ", "ann z", "x", "ΌΣ", ""};
  static const std::vector<std::string> teams = {"ars", " ROMA ", "", "ö", "i̇", "σ"};
  static const std::vector<std::string> ref_dates = {"2026-07-01", "2026-02-30", " 2027-01-15 ", "junk"};
  static const std::vector<std::string> names = {"pace", "crossing", "left_foot", "controversy",
                                                 "ambition", "Pace", "injury_proneness"};
  // Sort keys are compared exactly, so "CA" is not "ca". A key that neither oracle_sort's own list
  // nor resolve_value_getter knows ends in the sort by name.
  static const std::vector<std::string> sorts = {
      "ca", "pa", "age", "team", "wage", "nation", "positions", "est_value", "release_fee",
      "contract_end", "contract_start", "pace", "left_foot", "controversy", "CA", "", "name"};
  static const std::vector<std::string> codes = {"ST", " gk", "d(c)", "XX", "AM(C)"};
  static const std::vector<std::uint8_t> mins = {10, 12, 15, 20};
  static const std::vector<std::string> modes = {"any", " ANY", "all"};
  static const std::vector<std::string> ends = {"2027-06", "2028-01-01", " ", "1900-01-01", "2030"};
  static const std::vector<std::string> releases = {"has", "NONE ", "x"};
  // make runs only when the first draw succeeds; a skipped key stays unset and makes no further
  // draws.
  auto sometimes = [&](double p, auto make) -> std::optional<decltype(make())> {
    if (!chance(rng, p)) return std::nullopt;
    return make();
  };
  auto byte = [&] { return static_cast<std::uint8_t>(between(rng, 0, 20) * 10); };
  auto money = [&] { return static_cast<std::uint64_t>(pick(rng, std::vector<int>{0, 1, 1000, 5000, 100000})); };
  Query q;
  q.text = sometimes(0.2, [&] { return pick(rng, texts); });
  q.min_age = sometimes(0.2, [&] { return between(rng, 15, 40); });
  q.max_age = sometimes(0.2, [&] { return between(rng, 20, 80); });
  q.ref_date = sometimes(0.3, [&] { return pick(rng, ref_dates); });
  // Counts below one add nothing: of the five equally likely values -2 to 2, three give no filter,
  // one gives one and one gives two.
  for (int k = between(rng, -2, 2); k > 0; --k) {
    AttrFilter f{pick(rng, names), std::nullopt, std::nullopt};
    if (chance(rng, 0.6)) f.min = static_cast<std::uint8_t>(between(rng, 0, 20));
    // The two bounds are drawn independently, so a range such as 15 to 5 can occur; no player
    // passes it when the name resolves.
    if (chance(rng, 0.6)) f.max = static_cast<std::uint8_t>(between(rng, 0, 20));
    q.attrs.push_back(f);
  }
  q.sort_by = sometimes(0.85, [&] { return pick(rng, sorts); });
  q.desc = chance(rng, 0.5);
  // Offsets go up to 60 while the small lists hold at most 45 players, so pages past the end
  // occur; they must be empty and still report the full total.
  q.offset = chance(rng, 0.5) ? 0 : static_cast<std::size_t>(between(rng, 0, 60));
  q.limit = sometimes(0.7, [&] { return static_cast<std::size_t>(pick(rng, std::vector<int>{0, 5, 20, 21, 1000})); });
  q.team = sometimes(0.2, [&] { return pick(rng, teams); });
  q.free_agents_only = chance(rng, 0.05);
  for (int k = between(rng, -3, 2); k > 0; --k) q.position_min.push_back({pick(rng, codes), pick(rng, mins)});
  q.position_mode = sometimes(0.5, [&] { return pick(rng, modes); });
  q.min_ca = sometimes(0.15, byte);
  q.max_ca = sometimes(0.15, byte);
  q.min_pa = sometimes(0.1, byte);
  q.max_pa = sometimes(0.1, byte);
  q.end_from = sometimes(0.15, [&] { return pick(rng, ends); });
  q.end_to = sometimes(0.15, [&] { return pick(rng, ends); });
  q.wage_min = sometimes(0.1, money);
  q.wage_max = sometimes(0.1, money);
  q.release = sometimes(0.15, [&] { return pick(rng, releases); });
  q.fee_min = sometimes(0.1, money);
  q.fee_max = sometimes(0.1, money);
  q.est_value_min = sometimes(0.1, money);
  q.est_value_max = sometimes(0.1, money);
  return q;
}

// ---- The oracle: the rules, one player at a time ----------------------------------------------

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed because std::tolower is undefined for negative values, which non-ASCII bytes
// become where char is signed.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool oracle_match(const Player& p, const Query& q) {
  // Without a usable reference date the age is a plain difference of years. With one, a birthday
  // still to come takes off a year: born 2000-08-15 and seen on 2026-07-01 gives 2026 - 2000 - 1 =
  // 25. A birth text that does not parse falls back to birth_year.
  std::int64_t age = DEFAULT_REFERENCE_YEAR - std::int64_t{p.birth_year};
  if (const auto ref = q.ref_date ? parse_ymd(*q.ref_date) : std::nullopt) {
    const auto born = parse_ymd(p.birth);
    age = born ? ref->year - born->year - ((ref->month < born->month ||
                                            (ref->month == born->month && ref->day < born->day)) ? 1 : 0)
               : ref->year - std::int64_t{p.birth_year};
  }
  // The search runs over first and last name joined by a space, so "ann z" finds "Ann Zeta". The
  // text is not trimmed: a single space is a real search that the joining space satisfies for each
  // player.
  if (q.text && !lower_unicode(*q.text).empty() &&
      !contains(lower_unicode(p.first_name + " " + p.last_name), lower_unicode(*q.text)))
    return false;
  if (q.min_age && age < *q.min_age) return false;
  if (q.max_age && age > *q.max_age) return false;
  // An unknown attribute name puts no condition on the player. Both bounds are inclusive, and a
  // missing one counts as 0 or 20.
  for (const AttrFilter& f : q.attrs) {
    const auto get = resolve_value_getter(f.name);
    if (get && ((*get)(p) < f.min.value_or(0) || (*get)(p) > f.max.value_or(20))) return false;
  }
  if (q.free_agents_only && p.club) return false;
  // Trimming comes before the empty test, so a blank team is no filter; " ROMA " becomes "roma"
  // and finds both "Roma" and "Romania". Free agents fail any real team filter.
  const std::string team = q.team ? lower_unicode(trim_unicode_space(*q.team)) : "";
  if (!team.empty() && (!p.club || !contains(lower_unicode(*p.club), team))) return false;
  if (!q.position_min.empty()) {
    const bool any = ascii_equal_nocase(trim_unicode_space(q.position_mode.value_or("")), "any");
    // The start values are neutral for |= and &=. An unknown code or a minimum other than 10, 15
    // or 20 is never held: it fails the player in the "all" case, while in the "any" case another
    // entry can still match.
    bool any_held = false, all_held = true;
    for (const PositionMin& m : q.position_min) {
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < POSITION_NAMES.size() && !index; ++i)
        if (ascii_equal_nocase(trim_unicode_space(m.code), POSITION_NAMES[i])) index = i;
      const bool counts = index && (m.min == 10 || m.min == 15 || m.min == 20);
      const bool held = counts && p.positions.size() == 15 && p.positions[*index] >= m.min;
      any_held |= held;
      all_held &= held;
    }
    if (p.positions.size() != 15 || !(any ? any_held : all_held)) return false;
  }
  // A missing value passes only while both bounds are unset; a single bound is enough to exclude
  // it.
  auto byte_ok = [](std::optional<std::uint8_t> v, auto lo, auto hi) {
    return (!lo && !hi) || (v && (!lo || *v >= *lo) && (!hi || *v <= *hi));
  };
  if (!byte_ok(p.ca, q.min_ca, q.max_ca) || !byte_ok(p.pa, q.min_pa, q.max_pa)) return false;
  auto bound = [](const Text& t) -> Text {
    if (!t || trim_unicode_space(*t).empty()) return std::nullopt;
    return std::string(trim_unicode_space(*t));
  };
  const Text from = bound(q.end_from), to = bound(q.end_to);
  if (from || to) {
    const auto ymd = p.contract_end ? parse_ymd(*p.contract_end) : std::nullopt;
    if (!ymd || ymd->year < 1950) return false;
    // Bounds compare as text, so a shorter one sorts before the dates it begins: "2027-06" as the
    // lower end admits "2027-06-15", but as the upper end it shuts that date out.
    if ((from && *p.contract_end < *from) || (to && *p.contract_end > *to)) return false;
  }
  auto money_ok = [](std::optional<std::uint64_t> v, auto lo, auto hi) {
    return (!lo && !hi) || (v && (!lo || *v >= *lo) && (!hi || *v <= *hi));
  };
  // A wage of 0 counts as unknown, so it fails any wage bound, even a minimum of 0.
  const auto wage = p.wage == std::uint64_t{0} ? std::nullopt : p.wage;
  if (!money_ok(wage, q.wage_min, q.wage_max) || !money_ok(p.release_fee, q.fee_min, q.fee_max) ||
      !money_ok(p.est_value, q.est_value_min, q.est_value_max))
    return false;
  // Words other than "has" and "none" set no condition.
  const std::string release = q.release ? lower_unicode(trim_unicode_space(*q.release)) : "";
  if (release == "has" && !p.release_fee) return false;
  if (release == "none" && p.release_fee) return false;
  return true;
}

Text valid_date(const Text& t) {
  const auto ymd = t ? parse_ymd(*t) : std::nullopt;
  return ymd && ymd->year >= 1950 ? t : std::nullopt;
}

Text lowered(const Text& t) { return t ? Text(lower_unicode(*t)) : std::nullopt; }

// Missing values go last in both directions, since desc swaps only two present values: 50, none,
// 80 becomes 80, 50, none. Reversing a finished sort would put them first.
template <class T>
std::strong_ordering directed(const std::optional<T>& a, const std::optional<T>& b, bool desc) {
  if (!a || !b) return !a && !b ? std::strong_ordering::equal : !a ? std::strong_ordering::greater : std::strong_ordering::less;
  return desc ? *b <=> *a : *a <=> *b;
}

// Descending order comes in two kinds. Keys that pass desc to their comparison keep ties in list
// order, while age, attribute and name sort ascending and are then reversed, ties included. For
// tied players 0 and 1, descending "ca" gives 0, 1 and descending "pace" gives 1, 0.
std::vector<const Player*> oracle_sort(std::vector<const Player*> m, const Query& q) {
  const std::string by = q.sort_by.value_or("\x01none");
  const bool desc = q.desc;
  // max_element returns the first maximum, so among equal top ratings the lowest position index is
  // the key: 5, 20, 20 gives 1.
  auto best = [](const Player& p) -> std::optional<int> {
    if (p.positions.empty()) return std::nullopt;
    return static_cast<int>(std::max_element(p.positions.begin(), p.positions.end()) - p.positions.begin());
  };
  auto money = [](std::optional<std::uint64_t> v, bool zero_unknown) {
    return zero_unknown && v == std::uint64_t{0} ? std::nullopt : v;
  };
  std::function<std::strong_ordering(const Player&, const Player&)> cmp;
  bool reverse = false;
  if (by == "ca") cmp = [&](auto& a, auto& b) { return directed(a.ca, b.ca, desc); };
  else if (by == "pa") cmp = [&](auto& a, auto& b) { return directed(a.pa, b.pa, desc); };
  else if (by == "wage") cmp = [&](auto& a, auto& b) { return directed(money(a.wage, true), money(b.wage, true), desc); };
  else if (by == "est_value") cmp = [&](auto& a, auto& b) { return directed(a.est_value, b.est_value, desc); };
  else if (by == "release_fee") cmp = [&](auto& a, auto& b) { return directed(a.release_fee, b.release_fee, desc); };
  else if (by == "contract_end") cmp = [&](auto& a, auto& b) { return directed(valid_date(a.contract_end), valid_date(b.contract_end), desc); };
  else if (by == "contract_start") cmp = [&](auto& a, auto& b) { return directed(valid_date(a.contract_start), valid_date(b.contract_start), desc); };
  else if (by == "team") cmp = [&](auto& a, auto& b) { return compare_optional_text(lowered(a.club), lowered(b.club), desc); };
  else if (by == "nation") cmp = [&](auto& a, auto& b) { return compare_optional_text(lowered(a.nation_code), lowered(b.nation_code), desc); };
  else if (by == "positions") cmp = [&](auto& a, auto& b) { return directed(best(a), best(b), desc); };
  else if (by == "age") {
    // The sides are swapped, so ascending age starts with the latest birth year. The birth text
    // decides within a year, where "bad" counts as later than any date because letters sort after
    // digits.
    cmp = [](auto& a, auto& b) { return std::tie(b.birth_year, b.birth) <=> std::tie(a.birth_year, a.birth); };
    reverse = desc;
  } else if (const auto get = resolve_value_getter(by)) {
    // get is captured by value because it goes out of scope with the if chain, before the sort
    // calls cmp.
    cmp = [get](auto& a, auto& b) { return (*get)(a) <=> (*get)(b); };
    reverse = desc;
  } else {
    cmp = [](auto& a, auto& b) { return std::tie(a.last_name, a.first_name) <=> std::tie(b.last_name, b.first_name); };
    reverse = desc;
  }
  // Ties must keep list order here, or the expected addresses would not be fixed; the reversal
  // below relies on it too.
  std::stable_sort(m.begin(), m.end(), [&](const Player* a, const Player* b) { return cmp(*a, *b) < 0; });
  if (reverse) std::reverse(m.begin(), m.end());
  return m;
}

std::vector<std::uint64_t> oracle_page(const std::vector<Player>& players, const Query& q, std::size_t& total) {
  std::vector<const Player*> m;
  for (const Player& p : players)
    if (oracle_match(p, q)) m.push_back(&p);
  total = m.size();
  m = oracle_sort(std::move(m), q);
  std::vector<std::uint64_t> out;
  // total was taken before this cut. An offset past the end or a limit of 0 yields an empty page,
  // and an unset limit means 100.
  for (std::size_t k = q.offset; k < m.size() && out.size() < q.limit.value_or(100); ++k) out.push_back(m[k]->addr);
  return out;
}

// Each addr is the player's place in the generated list and so unique; equal address lists mean
// the same players in the same order.
std::vector<std::uint64_t> oracle_addrs(const std::vector<Player>& rows) {
  std::vector<std::uint64_t> out;
  for (const Player& p : rows) out.push_back(p.addr);
  return out;
}

TEST(QueryOracle, IndexedEngineAgreesWithTheNaiveRules) {
  std::mt19937 rng(20270101);
  // Small lists put the match count around the switch between insertion and merge sorting.
  for (int list = 0; list < 60; ++list) {
    const int size = list < 50 ? between(rng, 0, 45) : 2500;
    std::vector<Player> players;
    for (int i = 0; i < size; ++i) players.push_back(random_player(rng, static_cast<std::uint64_t>(i)));
    const SearchIndex index = build_search_index(players);
    // That makes 50 * 40 + 10 * 150 = 3500 queries, with one index per list serving all of its
    // queries.
    for (int n = 0; n < (list < 50 ? 40 : 150); ++n) {
      const Query q = random_query(rng);
      std::size_t total = 0;
      const auto expected = oracle_page(players, q, total);
      const QueryResult got = run_query(players, index, q);
      ASSERT_EQ(got.total, total) << "list " << list << " query " << n;
      ASSERT_EQ(oracle_addrs(got.rows), expected) << "list " << list << " query " << n << " sort "
                                           << q.sort_by.value_or("(none)") << " desc " << q.desc;
    }
  }
}

TEST(QueryOracle, QueryAllEqualsPagesOf5000) {
  std::mt19937 rng(7);
  std::vector<Player> players;
  // 12001 players fill two pages of 5000 and leave 2001 for a third, so both full pages and a
  // partial last one are joined.
  for (int i = 0; i < 12001; ++i) players.push_back(random_player(rng, static_cast<std::uint64_t>(i)));
  const SearchIndex index = build_search_index(players);
  // Team and wage keep ties in list order when descending, age and pace reverse them, so a page
  // boundary inside a run of ties is tried both ways.
  for (const char* sort : {"team", "age", "pace", "wage"}) {
    Query q;
    q.sort_by = sort;
    q.desc = true;
    q.offset = 77;  // ignored
    q.limit = 3;    // ignored
    std::vector<Player> paged;
    std::size_t pages = 0;
    for (Query page = q;; ++pages) {
      page.limit = kQueryAllPageSize;
      page.offset = paged.size();
      QueryResult r = run_query(players, index, page);
      // An empty page ends the loop even if total is never reached; without this the loop could
      // run forever.
      if (r.rows.empty()) break;
      paged.insert(paged.end(), r.rows.begin(), r.rows.end());
      if (paged.size() >= r.total) {
        // Leaving by break skips the loop's own increment, so the last page is counted here.
        ++pages;
        break;
      }
    }
    EXPECT_EQ(pages, 3u);
    const std::vector<Player> all = run_query_all(players, index, q);
    ASSERT_EQ(all.size(), 12001u);
    EXPECT_EQ(oracle_addrs(all), oracle_addrs(paged)) << sort;
    // The overload that takes no index must give the same order as the one that does.
    EXPECT_EQ(oracle_addrs(run_query_all(players, q)), oracle_addrs(all));
  }
}

}  // namespace
}  // namespace fm_core
