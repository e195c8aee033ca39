// query.hpp — the search over the loaded player list: the `Query` filter as the front end sends
// it (argument `q` of `search`, `export_results` and `bulk_plan`), its reader, the engine that
// filters, sorts and pages the players, and the per-list `SearchIndex` that makes a query over
// 200,000 players take a few milliseconds.
//
// The common case: the `Store` builds one `SearchIndex` whenever it replaces its list and every
// `search` runs `run_query(players, index, query)` under the `Store` lock. Callers without an
// index (a copy of the list for an export, tests) use `run_query(players, query)`, which builds
// one for the call. Results are the same either way.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fm_core/common/json_text.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/common/lower_unicode.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

// A bound on one attribute, hidden attribute or personality value (shown scale).
struct AttrFilter {
  std::string name;                // matched exactly; an unknown name is dropped by the engine
  std::optional<std::uint8_t> min;  // absent: 0
  std::optional<std::uint8_t> max;  // absent: 20
  bool operator==(const AttrFilter&) const = default;
};

// A minimum rating at one position. Only `min` 10, 15 or 20 with a known code counts.
struct PositionMin {
  std::string code;  // one of POSITION_NAMES, ASCII case and surrounding white space ignored
  std::uint8_t min = 0;
  bool operator==(const PositionMin&) const = default;
};

// The search filter. Every member may be unset; unset imposes no condition. Member order is the
// order of the array form that the reader accepts.
struct Query {
  std::optional<std::string> text;        // contained in "first last", Unicode case ignored
  std::optional<std::int32_t> min_age;    // whole years, inclusive
  std::optional<std::int32_t> max_age;
  std::optional<std::string> ref_date;    // "YYYY-MM-DD"; unset or unreadable: ages from 2027
  std::vector<AttrFilter> attrs;
  std::optional<std::string> sort_by;     // unset or unknown: name order
  bool desc = false;
  std::size_t offset = 0;                 // matches skipped before the page
  std::optional<std::size_t> limit;       // page size; unset: 100
  std::optional<std::string> team;        // contained in the club name, Unicode case ignored
  bool free_agents_only = false;
  std::vector<PositionMin> position_min;
  std::optional<std::string> position_mode;  // "any": one entry suffices; otherwise all must hold
  std::optional<std::uint8_t> min_ca;
  std::optional<std::uint8_t> max_ca;
  std::optional<std::uint8_t> min_pa;
  std::optional<std::uint8_t> max_pa;
  std::optional<std::string> end_from;    // contract end bounds, compared as text
  std::optional<std::string> end_to;
  std::optional<std::uint64_t> wage_min;
  std::optional<std::uint64_t> wage_max;
  std::optional<std::string> release;     // "has" or "none" (trimmed, case ignored)
  std::optional<std::uint64_t> fee_min;
  std::optional<std::uint64_t> fee_max;
  std::optional<std::uint64_t> est_value_min;
  std::optional<std::uint64_t> est_value_max;

  bool operator==(const Query&) const = default;
};

inline constexpr std::size_t kQueryFieldCount = 26;
inline constexpr std::size_t kDefaultPageSize = 100;
inline constexpr std::size_t kQueryAllPageSize = 5000;

// One page of a search: `total` matches before paging and copies of the page's rows.
struct QueryResult {
  std::size_t total = 0;
  std::vector<Player> rows;
};

// ---- Reader -------------------------------------------------------------------------------

// Reads the JSON value of the argument `q`: an object (keys read in ascending byte order, unknown
// keys skipped) or an array of the 26 values in member order. The first bad value ends reading;
// the error's text() is the detail that the dispatcher puts after
// "invalid args `q` for command `{}`: ", for example "invalid type: null, expected struct Query".
// A value nested deeper than the JSON text limit allows is refused with "recursion limit
// exceeded". Never throws.
Result<Query> parse_query(const nlohmann::json& q);

// `read_json_text` followed by `parse_query` (saved filters, tests, the fuzz target).
Result<Query> parse_query_text(std::string_view text);

// ---- Value names ----------------------------------------------------------------------------

inline constexpr std::size_t kValueSlotCount = kAttributeCount + EXTRA_VALUE_NAMES.size();  // 62

// Reads one named value of a player: slots 0..46 are `attrs` in ATTRIBUTE_TABLE order, slots
// 47..61 the hidden and personality values in EXTRA_VALUE_NAMES order.
struct ValueGetter {
  std::size_t slot = 0;
  // The value; 0 when the player's `attrs` is shorter than the table (never read past it).
  std::uint8_t operator()(const Player& p) const;
  bool operator==(const ValueGetter&) const = default;
};

// Exact, case-sensitive lookup among the 47 attribute names, then the 7 hidden and 8 personality
// names; nullopt for any other name.
std::optional<ValueGetter> resolve_value_getter(std::string_view name);

// ---- Sort helpers ---------------------------------------------------------------------------

// a before b (less), no preference (equal) or a after b (greater): absent texts come after
// present ones whatever `desc` says; present texts compare by UTF-8 bytes, reversed when `desc`.
std::strong_ordering compare_optional_text(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b, bool desc);

using MatchList = std::vector<const Player*>;

// Stable sorts of a match list (insertion below 21 entries, merge sort above). These lower-case
// at every comparison and serve small lists; the engine sorts through the index instead.
void sort_matches_by_club(MatchList& matches, bool desc);
void sort_matches_by_nation_code(MatchList& matches, bool desc);
void sort_matches_by_value(MatchList& matches, const ValueGetter& getter);  // ascending

// ---- Precomputed index ----------------------------------------------------------------------

// Per-player data that a query would otherwise recompute for every row of every call: lower-cased
// name and club texts, parsed birth dates, the 62 values in one flat array, and the rank of every
// player under each sort key. Built once per player list; read-only afterwards, so any number of
// threads may query it at once. It describes exactly the list it was built from: rebuild it
// whenever the list changes.
struct SearchIndex {
  static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
  static constexpr std::uint16_t kNoByte = 0xFFFFu;
  static constexpr std::uint8_t kNoPosition = 15;

  enum Flag : std::uint8_t {
    kHasClub = 1,         // `club` present
    kHasPositions = 2,    // exactly 15 ratings
    kHasWage = 4,         // `wage` present and not 0
    kHasFee = 8,          // `release_fee` present (0 included)
    kHasEstValue = 16,
    kBirthParsed = 32,    // `birth` reads as a date
  };

  // One dense rank per player under one order (equal keys share a rank; missing: kNoRank).
  struct Ranks {
    std::vector<std::uint32_t> rank;
    std::uint32_t distinct = 0;  // number of ranks in use
  };

  std::size_t count = 0;
  std::vector<std::uint8_t> flags;
  std::string names;                      // lower-cased "first last" of every player, joined
  std::vector<std::uint32_t> name_start;  // count + 1 offsets into `names`
  std::string clubs;                      // lower-cased club names, joined ("" when absent)
  std::vector<std::uint32_t> club_start;  // count + 1 offsets into `clubs`
  std::vector<std::uint8_t> values;       // count * kValueSlotCount
  std::vector<std::uint8_t> positions;    // count * 15 (zeros without kHasPositions)
  std::vector<std::uint8_t> best_position;  // 0..14, kNoPosition without ratings
  std::vector<std::uint16_t> birth_year;  // Player::birth_year
  std::vector<std::int32_t> birth_y;      // parsed birth (valid with kBirthParsed)
  std::vector<std::uint16_t> birth_md;    // month * 32 + day
  std::vector<std::uint16_t> ca, pa;      // kNoByte when absent
  std::vector<std::uint64_t> wage, release_fee, est_value;
  // Sorted distinct contract-end texts that read as dates from 1950 on; `contract_end.rank`
  // indexes into it (kNoRank for a missing or unreadable end).
  std::vector<std::string> end_texts;

  Ranks by_name;            // (last_name, first_name) bytes
  Ranks by_age;             // youngest first: larger birth_year, then larger birth text
  Ranks by_wage, by_fee, by_est_value;
  Ranks contract_end, contract_start;
  Ranks by_club, by_nation;  // lower-cased texts

  std::string_view name_text(std::size_t i) const {
    return std::string_view(names).substr(name_start[i], name_start[i + 1] - name_start[i]);
  }
  std::string_view club_text(std::size_t i) const {
    return std::string_view(clubs).substr(club_start[i], club_start[i + 1] - club_start[i]);
  }
};

SearchIndex build_search_index(std::span<const Player> players);

// ---- Engine ---------------------------------------------------------------------------------

// Filters `players` by every bound of `query`, sorts all matches, skips `offset` and keeps at most
// `limit` (100 when unset) copies. `index` must have been built from this very list; an index of
// another size is ignored and a fresh one built. Never fails.
QueryResult run_query(std::span<const Player> players, const SearchIndex& index,
                      const Query& query);
QueryResult run_query(std::span<const Player> players, const Query& query);

// The page of `query` (skip `offset`, keep at most `limit`, 100 when unset) cut from `matches`,
// positions in `players` in the query's order as `query_matches` gives them; `total` is the
// number of matches. Lets a caller that keeps the matches of one query serve its pages without
// filtering and sorting again. Every position must be below players.size().
QueryResult query_page(std::span<const Player> players, std::span<const std::uint32_t> matches,
                       const Query& query);

// Copies of every match in the query's order; `offset` and `limit` are ignored.
std::vector<Player> run_query_all(std::span<const Player> players, const SearchIndex& index,
                                  const Query& query);
std::vector<Player> run_query_all(std::span<const Player> players, const Query& query);

// Positions in `players` of every match, in the query's order, without copying rows (for callers
// that only need to walk the matches). `offset` and `limit` are ignored.
std::vector<std::uint32_t> query_matches(std::span<const Player> players, const SearchIndex& index,
                                         const Query& query);

}  // namespace fm_core
