// query_engine.cpp — runs a `Query` over a player list with its `SearchIndex`: prepares the
// query's texts and bounds once, narrows the list test by test (each test a tight pass over the
// rows still in, all reading index columns), sorts the matches by an integer key and copies only
// the requested page. The common case (a few bounds and a name order over 200,000 players) takes
// a few milliseconds; the worst case (every player matches, a text test that passes all) is
// bounded by one substring search per player and a three-pass radix sort. Runs under the Store
// lock for `search`, on a copy of the list for exports and bulk plans; takes no lock itself.
#include <algorithm>
#include <limits>
#include <numeric>

#include "fm_core/search/query.hpp"
#include "fm_core/common/utf8.hpp"
#include "fm_core/game_link/value.hpp"
#include "query_internal.hpp"

namespace fm_core {
namespace {

using query_detail::KeyedMatch;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One position minimum as the filter uses it.
struct PositionBound {
  bool counts = false;  // a known code with min 10, 15 or 20
  std::size_t index = 0;
  std::uint8_t min = 0;
};

PositionBound prepare_position(const PositionMin& entry) {
  PositionBound out;
  const std::string_view code = trim_unicode_space(entry.code);
  for (std::size_t i = 0; i < POSITION_NAMES.size(); ++i) {
    if (!ascii_iequal(code, POSITION_NAMES[i])) continue;
    out.index = i;
    out.counts = entry.min == 10 || entry.min == 15 || entry.min == 20;
    break;
  }
  out.min = entry.min;
  return out;
}

// Keeps the rows of `rows` for which `keep` holds, in their order.
template <class Keep>
void narrow(std::vector<std::uint32_t>& rows, Keep keep) {
  std::size_t out = 0;
  for (const std::uint32_t row : rows) {
    rows[out] = row;
    out += keep(row) ? 1 : 0;
  }
  rows.resize(out);
}

template <class T>
bool within(T value, const std::optional<T>& lo, const std::optional<T>& hi) {
  return (!lo || value >= *lo) && (!hi || value <= *hi);
}

// The filter step: positions of the matching rows, in list order.
std::vector<std::uint32_t> filter_rows(const SearchIndex& ix, const Query& q) {
  std::vector<std::uint32_t> rows(ix.count);
  std::iota(rows.begin(), rows.end(), 0u);
  auto has = [&ix](std::uint32_t row, std::uint8_t flag) { return (ix.flags[row] & flag) != 0; };

  if (q.free_agents_only) narrow(rows, [&](std::uint32_t r) { return !has(r, SearchIndex::kHasClub); });

  if (q.min_age || q.max_age) {
    const auto ref = q.ref_date ? parse_ymd(*q.ref_date) : std::nullopt;
    const std::uint32_t ref_md = ref ? ref->month * 32 + ref->day : 0;
    const std::int64_t lo = q.min_age.value_or(std::numeric_limits<std::int32_t>::min());
    const std::int64_t hi = q.max_age.value_or(std::numeric_limits<std::int32_t>::max());
    narrow(rows, [&](std::uint32_t r) {
      std::int64_t age;
      if (!ref) age = std::int64_t{DEFAULT_REFERENCE_YEAR} - ix.birth_year[r];
      else if (has(r, SearchIndex::kBirthParsed))
        age = std::int64_t{ref->year} - ix.birth_y[r] - (ref_md < ix.birth_md[r] ? 1 : 0);
      else age = std::int64_t{ref->year} - ix.birth_year[r];
      return age >= lo && age <= hi;
    });
  }

  for (const AttrFilter& bound : q.attrs) {
    const auto getter = resolve_value_getter(bound.name);
    if (!getter) continue;  // unknown names restrict nothing
    const std::uint8_t lo = bound.min.value_or(0);
    const std::uint8_t hi = bound.max.value_or(20);
    const std::size_t slot = getter->slot;
    narrow(rows, [&](std::uint32_t r) {
      const std::uint8_t v = ix.values[std::size_t{r} * kValueSlotCount + slot];
      return v >= lo && v <= hi;
    });
  }

  if (!q.position_min.empty()) {
    std::vector<PositionBound> bounds;
    for (const PositionMin& entry : q.position_min) bounds.push_back(prepare_position(entry));
    const bool any_mode = q.position_mode && ascii_iequal(trim_unicode_space(*q.position_mode), "any");
    // Any mode skips entries that do not count; all mode fails on them.
    std::erase_if(bounds, [&](const PositionBound& b) { return any_mode && !b.counts; });
    const bool hopeless = bounds.empty() || std::any_of(bounds.begin(), bounds.end(),
                                                        [](const PositionBound& b) { return !b.counts; });
    if (hopeless) return {};
    narrow(rows, [&](std::uint32_t r) {
      if (!has(r, SearchIndex::kHasPositions)) return false;
      const std::uint8_t* ratings = &ix.positions[std::size_t{r} * kPositionCount];
      auto holds = [&](const PositionBound& b) { return ratings[b.index] >= b.min; };
      return any_mode ? std::any_of(bounds.begin(), bounds.end(), holds)
                      : std::all_of(bounds.begin(), bounds.end(), holds);
    });
  }

  auto narrow_byte = [&](const std::vector<std::uint16_t>& column, const std::optional<std::uint8_t>& lo,
                         const std::optional<std::uint8_t>& hi) {
    if (!lo && !hi) return;
    narrow(rows, [&](std::uint32_t r) {
      return column[r] != SearchIndex::kNoByte &&
             within<std::uint16_t>(column[r], lo ? std::optional<std::uint16_t>(*lo) : std::nullopt,
                                   hi ? std::optional<std::uint16_t>(*hi) : std::nullopt);
    });
  };
  narrow_byte(ix.ca, q.min_ca, q.max_ca);
  narrow_byte(ix.pa, q.min_pa, q.max_pa);

  // Contract end: the byte order of the texts equals the order of their ranks, so the bounds
  // become a range of ranks.
  auto trimmed_bound = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    const auto t = trim_unicode_space(*text);
    if (t.empty()) return std::nullopt;
    return t;
  };
  const auto end_from = trimmed_bound(q.end_from);
  const auto end_to = trimmed_bound(q.end_to);
  if (end_from || end_to) {
    const auto& texts = ix.end_texts;
    const auto first = static_cast<std::uint32_t>(
        end_from ? std::lower_bound(texts.begin(), texts.end(), *end_from,
                                    [](const std::string& a, std::string_view b) { return a < b; }) -
                       texts.begin()
                 : 0);
    const auto past = static_cast<std::uint32_t>(
        end_to ? std::upper_bound(texts.begin(), texts.end(), *end_to,
                                  [](std::string_view a, const std::string& b) { return a < b; }) -
                     texts.begin()
               : texts.size());
    narrow(rows, [&](std::uint32_t r) {
      const std::uint32_t rank = ix.contract_end.rank[r];
      return rank != SearchIndex::kNoRank && rank >= first && rank < past;
    });
  }

  auto narrow_money = [&](const std::vector<std::uint64_t>& column, std::uint8_t flag,
                          const std::optional<std::uint64_t>& lo, const std::optional<std::uint64_t>& hi) {
    if (!lo && !hi) return;
    narrow(rows, [&](std::uint32_t r) { return has(r, flag) && within(column[r], lo, hi); });
  };
  narrow_money(ix.wage, SearchIndex::kHasWage, q.wage_min, q.wage_max);
  narrow_money(ix.release_fee, SearchIndex::kHasFee, q.fee_min, q.fee_max);
  narrow_money(ix.est_value, SearchIndex::kHasEstValue, q.est_value_min, q.est_value_max);

  if (q.release) {
    const std::string release = lower_unicode(trim_unicode_space(*q.release));
    if (release == "has") narrow(rows, [&](std::uint32_t r) { return has(r, SearchIndex::kHasFee); });
    else if (release == "none") narrow(rows, [&](std::uint32_t r) { return !has(r, SearchIndex::kHasFee); });
  }

  // The text tests last: they are the dearest per row.
  if (q.team) {
    const std::string team = lower_unicode(trim_unicode_space(*q.team));
    if (!team.empty())
      narrow(rows, [&](std::uint32_t r) {
        return has(r, SearchIndex::kHasClub) && ix.club_text(r).find(team) != std::string_view::npos;
      });
  }
  if (q.text) {
    const std::string text = lower_unicode(*q.text);
    if (!text.empty())
      narrow(rows, [&](std::uint32_t r) { return ix.name_text(r).find(text) != std::string_view::npos; });
  }
  return rows;
}

// Key of a rank-based order with the direction in the comparison: missing ranks sort last.
std::uint32_t directed_rank(std::uint32_t rank, std::uint32_t distinct, bool desc) {
  if (rank == SearchIndex::kNoRank) return distinct;
  return desc ? distinct - 1 - rank : rank;
}

// The sort step. Orders whose `desc` acts in the comparison get flipped keys (missing values
// last both ways, equal keys in list order); the name, age and value orders sort ascending and
// reverse the whole list for `desc`, so their equal keys come out in reverse list order.
void sort_rows(std::vector<std::uint32_t>& rows, const SearchIndex& ix, const Query& q) {
  if (rows.size() < 2) return;
  const bool desc = q.desc;
  std::vector<KeyedMatch> keyed(rows.size());
  std::uint32_t max_key = 0;
  bool reverse_after = false;

  auto fill = [&](auto key_of, std::uint32_t max) {
    for (std::size_t k = 0; k < rows.size(); ++k) keyed[k] = {key_of(rows[k]), rows[k]};
    max_key = max;
  };
  auto ranked = [&](const SearchIndex::Ranks& ranks) {
    fill([&](std::uint32_t r) { return directed_rank(ranks.rank[r], ranks.distinct, desc); },
         ranks.distinct);
  };
  auto byte_valued = [&](const std::vector<std::uint16_t>& column) {
    fill([&](std::uint32_t r) {
      return column[r] == SearchIndex::kNoByte ? 256u : desc ? 255u - column[r] : column[r];
    }, 256);
  };
  auto reversed_ranked = [&](const SearchIndex::Ranks& ranks) {
    fill([&](std::uint32_t r) { return ranks.rank[r]; }, ranks.distinct);
    reverse_after = desc;
  };

  const std::string_view by = q.sort_by ? std::string_view(*q.sort_by) : std::string_view();
  if (!q.sort_by) reversed_ranked(ix.by_name);
  else if (by == "ca") byte_valued(ix.ca);
  else if (by == "pa") byte_valued(ix.pa);
  else if (by == "age") reversed_ranked(ix.by_age);
  else if (by == "team") ranked(ix.by_club);
  else if (by == "wage") ranked(ix.by_wage);
  else if (by == "nation") ranked(ix.by_nation);
  else if (by == "positions")
    fill([&](std::uint32_t r) {
      return directed_rank(ix.best_position[r] == SearchIndex::kNoPosition ? SearchIndex::kNoRank
                                                                            : ix.best_position[r],
                           kPositionCount, desc);
    }, kPositionCount);
  else if (by == "est_value") ranked(ix.by_est_value);
  else if (by == "release_fee") ranked(ix.by_fee);
  else if (by == "contract_end") ranked(ix.contract_end);
  else if (by == "contract_start") ranked(ix.contract_start);
  else if (const auto getter = resolve_value_getter(by)) {
    const std::size_t slot = getter->slot;
    fill([&](std::uint32_t r) { return std::uint32_t{ix.values[std::size_t{r} * kValueSlotCount + slot]}; }, 255);
    reverse_after = desc;
  } else {
    reversed_ranked(ix.by_name);
  }

  query_detail::stable_sort_by_key(keyed, max_key);
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = keyed[k].row;
  if (reverse_after) std::reverse(rows.begin(), rows.end());
}

// The index to use: the given one when it fits the list, else one built for this call.
template <class F>
auto with_index(std::span<const Player> players, const SearchIndex& index, F run) {
  if (index.count == players.size()) return run(index);
  const SearchIndex fresh = build_search_index(players);
  return run(fresh);
}

}  // namespace

std::vector<std::uint32_t> query_matches(std::span<const Player> players, const SearchIndex& index,
                                         const Query& query) {
  return with_index(players, index, [&](const SearchIndex& ix) {
    std::vector<std::uint32_t> rows = filter_rows(ix, query);
    sort_rows(rows, ix, query);
    return rows;
  });
}

QueryResult query_page(std::span<const Player> players, std::span<const std::uint32_t> matches,
                       const Query& query) {
  QueryResult result;
  result.total = matches.size();
  const std::size_t page = query.limit.value_or(kDefaultPageSize);
  if (query.offset >= matches.size()) return result;
  // Never offset + page: a page size near the top of its range would wrap.
  const std::size_t count = std::min(page, matches.size() - query.offset);
  result.rows.reserve(count);
  for (std::size_t k = 0; k < count; ++k) result.rows.push_back(players[matches[query.offset + k]]);
  return result;
}

QueryResult run_query(std::span<const Player> players, const SearchIndex& index,
                      const Query& query) {
  return query_page(players, query_matches(players, index, query), query);
}

QueryResult run_query(std::span<const Player> players, const Query& query) {
  return run_query(players, build_search_index(players), query);
}

std::vector<Player> run_query_all(std::span<const Player> players, const SearchIndex& index,
                                  const Query& query) {
  // One filter and sort serve every page: the list does not change between pages, so the pages of
  // 5000 would only cut this same order into pieces.
  const std::vector<std::uint32_t> rows = query_matches(players, index, query);
  std::vector<Player> out;
  out.reserve(rows.size());
  for (const std::uint32_t row : rows) out.push_back(players[row]);
  return out;
}

std::vector<Player> run_query_all(std::span<const Player> players, const Query& query) {
  return run_query_all(players, build_search_index(players), query);
}

}  // namespace fm_core
