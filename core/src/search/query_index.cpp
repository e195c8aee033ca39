// query_index.cpp — builds the `SearchIndex` of a player list: everything a query would otherwise
// work out per row per call. Lower-casing goes through ICU once per name and club here instead
// of at every test and comparison, and every sort key becomes a dense rank, so the engine sorts
// plain integers. For 200,000 players the build takes a few hundred milliseconds of work (the
// per-row pass in slices on up to eight threads, the rank sorts on four) and about 35 MB; the
// Store builds it once whenever it replaces its list.
#include <algorithm>
#include <future>
#include <numeric>
#include <thread>

#include "fm_core/search/query.hpp"
#include "fm_core/game_link/value.hpp"
#include "query_internal.hpp"

namespace fm_core {
namespace query_detail {

std::array<std::uint8_t, kHiddenCount + kPersonalityCount> extra_values(const Player& p) {
  const HiddenValues& h = p.hidden;
  const PersonalityValues& v = p.personality;
  return {h.left_foot,       h.right_foot,       h.dirtiness,   h.consistency,
          h.important_matches, h.injury_proneness, h.versatility, v.adaptability,
          v.ambition,        v.loyalty,          v.pressure,    v.professionalism,
          v.sportsmanship,   v.temperament,      v.controversy};
}

std::uint8_t best_position_index(std::span<const std::uint8_t> ratings) {
  const std::size_t n = std::min(ratings.size(), kPositionCount);
  if (n == 0) return SearchIndex::kNoPosition;
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (ratings[i] > ratings[best]) best = i;
  return static_cast<std::uint8_t>(best);
}

}  // namespace query_detail

namespace {

using Ranks = SearchIndex::Ranks;

// Dense ranks of the rows for which `has(i)` holds, ordered by `less`; equal keys (neither less)
// share a rank; other rows get kNoRank.
template <class Has, class Less>
Ranks rank_rows(std::size_t count, Has has, Less less) {
  Ranks out;
  out.rank.assign(count, SearchIndex::kNoRank);
  std::vector<std::uint32_t> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (has(i)) rows.push_back(static_cast<std::uint32_t>(i));
  std::sort(rows.begin(), rows.end(), less);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0 && less(rows[k - 1], rows[k])) ++out.distinct;
    out.rank[rows[k]] = out.distinct;
  }
  if (!rows.empty()) ++out.distinct;
  return out;
}

// The first 16 bytes of a text as two big-endian numbers (zero-padded) and its length: byte order
// of texts up to 16 bytes long is the order of (prefix, length), so sorting reads these compact
// keys and touches the texts themselves only for longer ones that share their first 16 bytes.
struct TextKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::size_t length = 0;

  explicit TextKey(std::string_view text) : length(text.size()) {
    for (std::size_t i = 0; i < 16 && i < text.size(); ++i) {
      const std::uint64_t byte = static_cast<unsigned char>(text[i]);
      (i < 8 ? high : low) |= byte << (56 - 8 * (i % 8));
    }
  }
};

// Byte order of two texts through their keys; `a` and `b` are read only when the keys tie.
int compare_keyed(const TextKey& ka, std::string_view a, const TextKey& kb, std::string_view b) {
  if (ka.high != kb.high) return ka.high < kb.high ? -1 : 1;
  if (ka.low != kb.low) return ka.low < kb.low ? -1 : 1;
  if (ka.length <= 16 && kb.length <= 16)
    return ka.length < kb.length ? -1 : ka.length > kb.length ? 1 : 0;
  return a.compare(b);
}

// One text column of the list, with its keys, for sorting.
class KeyedTexts {
 public:
  template <class Get>
  KeyedTexts(std::size_t count, Get get) {
    texts_.reserve(count);
    keys_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      texts_.push_back(get(i));
      keys_.emplace_back(texts_.back());
    }
  }
  int compare(std::uint32_t a, std::uint32_t b) const {
    return compare_keyed(keys_[a], texts_[a], keys_[b], texts_[b]);
  }

 private:
  std::vector<std::string_view> texts_;
  std::vector<TextKey> keys_;
};

// A contract date counts only when it reads as a date from 1950 on.
bool counts_as_contract_date(const std::optional<std::string>& text) {
  if (!text) return false;
  const auto ymd = parse_ymd(*text);
  return ymd && ymd->year >= 1950;
}

// Appends the lower-cased text to a joined buffer and records where the next one starts.
void append_lowered(std::string& joined, std::vector<std::uint32_t>& starts, std::string_view text) {
  append_lower_unicode(joined, text);
  starts.push_back(static_cast<std::uint32_t>(joined.size()));
}

std::string_view optional_text(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// The per-row columns of rows [begin, end): the fixed-size ones straight into `ix` (each row
// writes its own slots), the lower-cased texts into the slice's own joined buffers, whose
// `starts` hold the end of each row's text relative to the slice.
struct TextSlice {
  std::string names, clubs, nations;
  std::vector<std::uint32_t> name_ends, club_ends, nation_ends;
};

void fill_rows(SearchIndex& ix, std::span<const Player> players, std::size_t begin,
               std::size_t end, TextSlice& texts, std::vector<std::uint8_t>& end_counts,
               std::vector<std::uint8_t>& start_counts) {
  std::string full_name;
  for (std::size_t i = begin; i < end; ++i) {
    const Player& p = players[i];
    std::uint8_t flags = 0;
    full_name.assign(p.first_name).append(" ").append(p.last_name);
    append_lowered(texts.names, texts.name_ends, full_name);
    if (p.club) flags |= SearchIndex::kHasClub;
    append_lowered(texts.clubs, texts.club_ends, optional_text(p.club));
    append_lowered(texts.nations, texts.nation_ends, optional_text(p.nation_code));

    std::uint8_t* values = &ix.values[i * kValueSlotCount];
    for (std::size_t k = 0; k < kAttributeCount; ++k) values[k] = k < p.attrs.size() ? p.attrs[k] : 0;
    const auto extra = query_detail::extra_values(p);
    std::copy(extra.begin(), extra.end(), values + kAttributeCount);

    if (p.positions.size() == kPositionCount) {
      flags |= SearchIndex::kHasPositions;
      std::copy(p.positions.begin(), p.positions.end(), &ix.positions[i * kPositionCount]);
    }
    ix.best_position[i] = query_detail::best_position_index(p.positions);

    ix.birth_year[i] = p.birth_year;
    if (const auto born = parse_ymd(p.birth)) {
      flags |= SearchIndex::kBirthParsed;
      ix.birth_y[i] = born->year;
      ix.birth_md[i] = static_cast<std::uint16_t>(born->month * 32 + born->day);
    }
    ix.ca[i] = p.ca ? *p.ca : SearchIndex::kNoByte;
    ix.pa[i] = p.pa ? *p.pa : SearchIndex::kNoByte;
    if (p.wage && *p.wage != 0) flags |= SearchIndex::kHasWage;  // a wage of 0 is unknown
    if (p.release_fee) flags |= SearchIndex::kHasFee;
    if (p.est_value) flags |= SearchIndex::kHasEstValue;
    ix.wage[i] = p.wage.value_or(0);
    ix.release_fee[i] = p.release_fee.value_or(0);
    ix.est_value[i] = p.est_value.value_or(0);
    end_counts[i] = counts_as_contract_date(p.contract_end);
    start_counts[i] = counts_as_contract_date(p.contract_start);
    ix.flags[i] = flags;
  }
}

// Appends a slice's joined texts and their ends (shifted by what `joined` held before).
void join_texts(std::string& joined, std::vector<std::uint32_t>& starts, const std::string& part,
                const std::vector<std::uint32_t>& ends) {
  const auto shift = static_cast<std::uint32_t>(joined.size());
  joined += part;
  for (const std::uint32_t e : ends) starts.push_back(shift + e);
}

// Slices of the per-row pass: one per core up to eight, none below a few thousand rows.
std::size_t row_slices(std::size_t count) {
  constexpr std::size_t kMinPerSlice = 8192;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, std::size_t{8}, count / kMinPerSlice}));
}

}  // namespace

SearchIndex build_search_index(std::span<const Player> players) {
  SearchIndex ix;
  const std::size_t n = players.size();
  ix.count = n;
  ix.flags.assign(n, 0);
  ix.name_start.reserve(n + 1);
  ix.name_start.push_back(0);
  ix.club_start.reserve(n + 1);
  ix.club_start.push_back(0);
  ix.values.resize(n * kValueSlotCount);
  ix.positions.assign(n * kPositionCount, 0);
  ix.best_position.resize(n);
  ix.birth_year.resize(n);
  ix.birth_y.assign(n, 0);
  ix.birth_md.assign(n, 0);
  ix.ca.resize(n);
  ix.pa.resize(n);
  ix.wage.resize(n);
  ix.release_fee.resize(n);
  ix.est_value.resize(n);
  std::string nations;  // lower-cased nation codes, joined like the names
  std::vector<std::uint32_t> nation_start{0};
  nation_start.reserve(n + 1);
  std::vector<std::uint8_t> end_counts(n), start_counts(n);

  // The per-row pass (lower-casing through ICU is most of it) in slices side by side.
  {
    const std::size_t slices = row_slices(n);
    const std::size_t per = (n + slices - 1) / slices;
    std::vector<TextSlice> texts(slices);
    auto run = [&](std::size_t k) {
      const std::size_t begin = std::min(n, k * per);
      fill_rows(ix, players, begin, std::min(n, begin + per), texts[k], end_counts, start_counts);
    };
    std::vector<std::future<void>> others;
    for (std::size_t k = 1; k < slices; ++k) others.push_back(std::async(std::launch::async, run, k));
    run(0);
    for (auto& f : others) f.get();
    for (const TextSlice& t : texts) {
      join_texts(ix.names, ix.name_start, t.names, t.name_ends);
      join_texts(ix.clubs, ix.club_start, t.clubs, t.club_ends);
      join_texts(nations, nation_start, t.nations, t.nation_ends);
    }
  }

  // The ranks only read the columns filled above and each writes its own member, so they are
  // built side by side; the slowest groups start first.
  auto all = [](std::size_t) { return true; };
  auto flag = [&ix](std::uint8_t f) { return [&ix, f](std::size_t i) { return (ix.flags[i] & f) != 0; }; };
  auto by_u64 = [](const std::vector<std::uint64_t>& col) {
    return [&col](std::uint32_t a, std::uint32_t b) { return col[a] < col[b]; };
  };
  auto names = std::async(std::launch::async, [&] {
    const KeyedTexts last(n, [&](std::size_t i) { return std::string_view(players[i].last_name); });
    const KeyedTexts first(n, [&](std::size_t i) { return std::string_view(players[i].first_name); });
    ix.by_name = rank_rows(n, all, [&](std::uint32_t a, std::uint32_t b) {
      const int c = last.compare(a, b);
      return c != 0 ? c < 0 : first.compare(a, b) < 0;
    });
  });
  auto contracts = std::async(std::launch::async, [&] {
    const KeyedTexts ends(n, [&](std::size_t i) { return optional_text(players[i].contract_end); });
    ix.contract_end = rank_rows(n, [&](std::size_t i) { return end_counts[i] != 0; },
                                [&](std::uint32_t a, std::uint32_t b) { return ends.compare(a, b) < 0; });
    const KeyedTexts starts(n, [&](std::size_t i) { return optional_text(players[i].contract_start); });
    ix.contract_start = rank_rows(n, [&](std::size_t i) { return start_counts[i] != 0; },
                                  [&](std::uint32_t a, std::uint32_t b) { return starts.compare(a, b) < 0; });
  });
  auto ages_and_money = std::async(std::launch::async, [&] {
    // Youngest first: the larger birth year, then the larger birth text.
    const KeyedTexts births(n, [&](std::size_t i) { return std::string_view(players[i].birth); });
    ix.by_age = rank_rows(n, all, [&](std::uint32_t a, std::uint32_t b) {
      if (ix.birth_year[a] != ix.birth_year[b]) return ix.birth_year[a] > ix.birth_year[b];
      return births.compare(b, a) < 0;
    });
    ix.by_wage = rank_rows(n, flag(SearchIndex::kHasWage), by_u64(ix.wage));
    ix.by_fee = rank_rows(n, flag(SearchIndex::kHasFee), by_u64(ix.release_fee));
    ix.by_est_value = rank_rows(n, flag(SearchIndex::kHasEstValue), by_u64(ix.est_value));
  });
  const KeyedTexts clubs(n, [&](std::size_t i) { return ix.club_text(i); });
  ix.by_club = rank_rows(n, flag(SearchIndex::kHasClub),
                         [&](std::uint32_t a, std::uint32_t b) { return clubs.compare(a, b) < 0; });
  const KeyedTexts nation_codes(n, [&](std::size_t i) {
    return std::string_view(nations).substr(nation_start[i], nation_start[i + 1] - nation_start[i]);
  });
  ix.by_nation = rank_rows(n, [&](std::size_t i) { return players[i].nation_code.has_value(); },
                           [&](std::uint32_t a, std::uint32_t b) { return nation_codes.compare(a, b) < 0; });
  names.get();
  contracts.get();
  ages_and_money.get();

  // The distinct valid contract-end texts in rank order, for the end range test.
  ix.end_texts.resize(ix.contract_end.distinct);
  for (std::size_t i = 0; i < n; ++i)
    if (ix.contract_end.rank[i] != SearchIndex::kNoRank)
      ix.end_texts[ix.contract_end.rank[i]] = *players[i].contract_end;
  return ix;
}

}  // namespace fm_core
