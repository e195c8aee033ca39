// snapshot_diff.cpp — compares two stored snapshots player by player. Usually a few percent
// differ; worst case every player changed. Each snapshot is read with one query into a map by
// identity; b's entries are taken out as a's are matched, so what is left of b is added (or
// ambiguous). Runs on a blocking-pool worker with the caller's connection; writes nothing.
#include "fm_core/snapshot_diff.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "fm_core/query.hpp"
#include "store_text.hpp"

namespace fm_core {
namespace {

// b minus a; never wraps (damaged rows may hold any 64-bit value).
std::optional<std::int64_t> delta(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  // With a value missing on either side there is no difference to give, and the result is absent
  // rather than 0. From 120 to 135 gives 15, from 135 to 120 gives -15.
  if (!a || !b) return std::nullopt;
  return saturating_sub(*b, *a);
}

DiffRow identity_row(const Identity& id) {
  DiffRow row;
  row.first_name = id.first_name;
  row.last_name = id.last_name;
  row.birth = id.birth;
  return row;
}

enum class Side { A, B };

// A removed row (the player only in a) or an added row (only in b).
DiffRow one_side_row(const Identity& id, const SnapRow& stored, Side side) {
  DiffRow row = identity_row(id);
  // The references pick the fields of one side, so the three assignments below serve both cases.
  // The other side's fields and the deltas are left unset.
  auto& ca = side == Side::A ? row.ca_a : row.ca_b;
  auto& pa = side == Side::A ? row.pa_a : row.pa_b;
  auto& team = side == Side::A ? row.team_a : row.team_b;
  ca = stored.ca;
  pa = stored.pa;
  team = stored.team;
  return row;
}

// Rows that share an identity cannot be paired up, so only the counts are kept and no ability,
// team or delta is filled in. A count of 0 means the identity is missing on that side.
DiffRow ambiguous_row(const Identity& id, std::size_t count_a, std::size_t count_b) {
  DiffRow row = identity_row(id);
  row.count_a = count_a;
  row.count_b = count_b;
  return row;
}

// The changed row of a player stored once on each side, or none when nothing differs.
std::optional<DiffRow> changed_row(const Identity& id, const SnapRow& a, const SnapRow& b) {
  std::uint64_t changed_attrs = 0;
  // Starts at 1: the value at index 0 is not compared, so a difference there alone neither counts
  // nor makes the player changed.
  for (std::size_t i = 1; i < AttrsBlob::kSize; ++i) {
    if (a.attrs[i] != b.attrs[i]) ++changed_attrs;
  }
  const bool team_changed = a.team != b.team;
  // Two absent values are equal, while absent against present is a change, so a changed row can
  // lack its ca_delta. est_value is left out of this test: a player whose estimate alone moved
  // gives no row, and value_delta only accompanies another change.
  if (a.ca == b.ca && a.pa == b.pa && !team_changed && changed_attrs == 0) return std::nullopt;
  DiffRow row = identity_row(id);
  row.ca_a = a.ca;
  row.ca_b = b.ca;
  row.ca_delta = delta(a.ca, b.ca);
  row.pa_a = a.pa;
  row.pa_b = b.pa;
  row.pa_delta = delta(a.pa, b.pa);
  row.value_delta = delta(a.est_value, b.est_value);
  row.team_a = a.team;
  row.team_b = b.team;
  row.changed_attrs = changed_attrs;
  row.team_changed = team_changed;
  return row;
}

// One list per tab. An identity lands in at most one of them; an unchanged player lands in none.
struct DiffRows {
  std::vector<DiffRow> changed, added, removed, ambiguous;
};

// Takes players_b by value because it is used up: the second loop relies on the matched identities
// being gone. One row in a and two in b gives an ambiguous row with counts 1 and 2; two in a and
// none in b gives 2 and 0.
DiffRows match(const SnapshotPlayers& players_a, SnapshotPlayers players_b) {
  DiffRows out;
  for (const auto& [id, rows_a] : players_a) {
    const auto it = players_b.find(id);
    if (it == players_b.end()) {
      // The loader creates an entry only together with its first row, so a size other than 1 means
      // at least two rows.
      if (rows_a.size() == 1) {
        out.removed.push_back(one_side_row(id, rows_a[0], Side::A));
      } else {
        out.ambiguous.push_back(ambiguous_row(id, rows_a.size(), 0));
      }
      continue;
    }
    const auto& rows_b = it->second;
    if (rows_a.size() == 1 && rows_b.size() == 1) {
      if (auto row = changed_row(id, rows_a[0], rows_b[0])) out.changed.push_back(std::move(*row));
    } else {
      out.ambiguous.push_back(ambiguous_row(id, rows_a.size(), rows_b.size()));
    }
    // Must stay after the last use of rows_b, which refers into the entry erased here.
    players_b.erase(it);
  }
  for (const auto& [id, rows_b] : players_b) {
    if (rows_b.size() == 1) {
      out.added.push_back(one_side_row(id, rows_b[0], Side::B));
    } else {
      out.ambiguous.push_back(ambiguous_row(id, 0, rows_b.size()));
    }
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// |d| >= bound, without overflow for the most negative delta.
bool magnitude_at_least(std::int64_t d, std::int64_t bound) {
  // A bound of zero or less lets any delta pass. It also keeps a negative bound away from the
  // unsigned cast below, where it would become a huge number.
  if (bound <= 0) return true;
  // The subtraction is done unsigned: -7 gives 7, and the most negative value gives 2^63, which a
  // signed negation could not hold.
  const std::uint64_t magnitude =
      d < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  return magnitude >= static_cast<std::uint64_t>(bound);
}

// Keeps the rows that pass all the given filters. The search texts are trimmed and lower-cased
// once, up front; a blank one counts as no filter.
std::vector<DiffRow> filter_rows(std::vector<DiffRow> rows, const DiffQuery& q) {
  std::optional<std::string> text, team;
  if (q.text) {
    const std::string_view t = trim_white_space(*q.text);
    if (!t.empty()) text = lower_unicode(t);
  }
  if (q.team) {
    const std::string_view t = trim_white_space(*q.team);
    if (!t.empty()) team = lower_unicode(t);
  }
  // Only changed rows carry a ca_delta. Applied to another tab, the bound would drop all of its
  // rows.
  const bool ca_bound = q.tab == "changed" && q.min_ca_delta.has_value();
  std::erase_if(rows, [&](const DiffRow& row) {
    // The names are joined with one blank, so a search may run across both: "ann smi" finds Ann
    // Smith, "smith ann" does not.
    if (text && !contains(lower_unicode(row.first_name + " " + row.last_name), *text)) return true;
    if (team) {
      // A match on either side is enough, so a player who changed teams is found under the old and
      // the new one.
      const bool in_a = row.team_a && contains(lower_unicode(*row.team_a), *team);
      const bool in_b = !in_a && row.team_b && contains(lower_unicode(*row.team_b), *team);
      if (!in_a && !in_b) return true;
    }
    if (ca_bound && (!row.ca_delta || !magnitude_at_least(*row.ca_delta, *q.min_ca_delta))) {
      return true;
    }
    return false;
  });
  return rows;
}

// The sort key of one row: a number or a text, or absent.
struct SortKey {
  bool present = false;
  std::int64_t number = 0;
  std::string text;
};

enum class KeyKind { Number, Text };

struct KeySpec {
  KeyKind kind;
  SortKey (*of)(const DiffRow&);
};

// The 0 for an absent value is only a filler; key_before looks at `present` first and does not
// compare it.
SortKey number_key(const std::optional<std::int64_t>& v) { return {v.has_value(), v.value_or(0), {}}; }
SortKey lowered_key(const std::optional<std::string>& v) {
  return {v.has_value(), 0, v ? lower_unicode(*v) : std::string{}};
}

// Maps a sort name to the way its key is made and compared. An unknown or empty name falls through
// to the last name, which is also the default order.
KeySpec key_spec(std::string_view sort) {
  using R = const DiffRow&;
  if (sort == "ca_a") return {KeyKind::Number, [](R r) { return number_key(r.ca_a); }};
  if (sort == "ca_b") return {KeyKind::Number, [](R r) { return number_key(r.ca_b); }};
  if (sort == "pa_a") return {KeyKind::Number, [](R r) { return number_key(r.pa_a); }};
  if (sort == "pa_b") return {KeyKind::Number, [](R r) { return number_key(r.pa_b); }};
  if (sort == "ca_delta") return {KeyKind::Number, [](R r) { return number_key(r.ca_delta); }};
  if (sort == "pa_delta") return {KeyKind::Number, [](R r) { return number_key(r.pa_delta); }};
  if (sort == "value_delta") {
    return {KeyKind::Number, [](R r) { return number_key(r.value_delta); }};
  }
  if (sort == "changed_attrs") {
    return {KeyKind::Number,
            [](R r) { return SortKey{true, static_cast<std::int64_t>(r.changed_attrs), {}}; }};
  }
  // Compared as stored, byte by byte; the text is not parsed as a date.
  if (sort == "birth") return {KeyKind::Text, [](R r) { return SortKey{true, 0, r.birth}; }};
  if (sort == "team_a") return {KeyKind::Text, [](R r) { return lowered_key(r.team_a); }};
  if (sort == "team_b") return {KeyKind::Text, [](R r) { return lowered_key(r.team_b); }};
  if (sort == "first_name") {
    return {KeyKind::Text, [](R r) { return SortKey{true, 0, lower_unicode(r.first_name)}; }};
  }
  return {KeyKind::Text, [](R r) { return SortKey{true, 0, lower_unicode(r.last_name)}; }};
}

// The strict order behind both sort_rows and compare_diff_rows: presence first, then the key, then
// last name, first name and birth.
bool key_before(KeyKind kind, bool desc, const SortKey& kx, const SortKey& ky, const DiffRow& x,
                const DiffRow& y) {
  // Decided before `desc` is looked at, so rows without a value come last in both directions:
  // descending 150, 120, absent; ascending 120, 150, absent.
  if (kx.present != ky.present) return kx.present;
  if (kx.present) {
    const int cmp = kind == KeyKind::Number ? (kx.number < ky.number ? -1 : kx.number > ky.number)
                                            : kx.text.compare(ky.text);
    // Equal keys must fall through to the names. Negating the ascending answer instead would put
    // two equal rows each before the other, which std::stable_sort does not allow.
    if (cmp != 0) return desc ? cmp > 0 : cmp < 0;
  }
  // The tie-breaks stay ascending under `desc` and compare raw bytes, so for two last names equal
  // in lower case, "De Boer" comes before "de Boer".
  if (const int c = x.last_name.compare(y.last_name); c != 0) return c < 0;
  if (const int c = x.first_name.compare(y.first_name); c != 0) return c < 0;
  // An identity yields at most one row per comparison, so birth settles the last ties and the
  // result does not depend on the map's iteration order.
  return x.birth.compare(y.birth) < 0;
}

void sort_rows(std::vector<DiffRow>& rows, std::string_view sort, bool desc) {
  if (rows.size() < 2) return;
  const KeySpec spec = key_spec(sort);
  // Keys are computed once per row, not at every comparison (lower-casing is not free).
  std::vector<SortKey> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(spec.of(row));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, not rows: keys[i] belongs to rows[i], so the rows must stay in place until the
  // order is final. Each is then moved once.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return key_before(spec.kind, desc, keys[i], keys[j], rows[i], rows[j]);
  });
  std::vector<DiffRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

Unexpected diff_storage_failure(const Error& e) { return fail(report_diff_storage_error(e.code)); }

}  // namespace

// The detail goes to stderr only; the returned error is the same whatever the text says.
Error report_diff_storage_error(const std::string& text) {
  const std::string line = "vo-veve: snapshot diff storage error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return storage_failed_error();
}

// Gives the same order as sort_rows but builds both keys on each call, so it suits single
// comparisons rather than long sorts.
bool compare_diff_rows(std::string_view sort, bool desc, const DiffRow& x, const DiffRow& y) {
  const KeySpec spec = key_spec(sort);
  return key_before(spec.kind, desc, spec.of(x), spec.of(y), x, y);
}

// Rows with the same identity collect in one vector, and its size is what later tells a clear
// match from an ambiguous one. A single unreadable row fails the whole load.
Result<SnapshotPlayers> load_snapshot_players(sqlite3* db, std::int64_t id,
                                              std::int64_t expected_rows) {
  auto stmt = sqlite_prepare(db,
                             "SELECT first_name, last_name, birth, team, ca, pa, est_value, attrs "
                             "FROM snap_player WHERE snapshot_id=?1");
  if (!stmt) return diff_storage_failure(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (auto b = bind_int64(s, 1, id); !b) return diff_storage_failure(b.error());
  SnapshotPlayers players;
  // The stored count may be damaged: it sizes the map, never more than a few million entries.
  players.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(expected_rows, 0, 1 << 22)));
  for (;;) {
    auto row = step_row(s);
    if (!row) return diff_storage_failure(row.error());
    if (!*row) return players;
    // The column numbers here and below are zero-based positions in the SELECT list, so attrs is
    // 7. Change them together with the statement.
    auto attrs = column_blob(s, 7);
    if (!attrs) return diff_storage_failure(attrs.error());
    // Has to come before the copy, which writes as many bytes as the blob holds into the array of
    // snap.
    if (!attrs_blob_values(*attrs)) return fail("layout_mismatch");
    SnapRow snap;
    std::copy(attrs->begin(), attrs->end(), snap.attrs.begin());
    auto first = column_text(s, 0);
    if (!first) return diff_storage_failure(first.error());
    auto last = column_text(s, 1);
    if (!last) return diff_storage_failure(last.error());
    auto birth = column_text(s, 2);
    if (!birth) return diff_storage_failure(birth.error());
    auto team = column_opt_text(s, 3);
    if (!team) return diff_storage_failure(team.error());
    snap.team = std::move(*team);
    for (auto [col, field] : {std::pair{4, &snap.ca}, {5, &snap.pa}, {6, &snap.est_value}}) {
      auto v = column_opt_int64(s, col);
      if (!v) return diff_storage_failure(v.error());
      *field = *v;
    }
    players[Identity{std::move(*first), std::move(*last), std::move(*birth)}].push_back(
        std::move(snap));
  }
}

Result<DiffResult> diff_snapshots(sqlite3* db, std::int64_t a, std::int64_t b,
                                  const DiffQuery& query) {
  if (a == b) return fail("same_snapshot");
  std::array<SnapshotMeta, 2> metas;
  for (std::size_t side = 0; side < 2; ++side) {
    auto meta = get_snapshot(db, side == 0 ? a : b);
    if (!meta) return fail(std::move(meta).error());
    // Two levels: a failed read was handled above, while an empty value means there is no snapshot
    // with this id.
    if (!*meta) return fail(not_found_error());
    metas[side] = std::move(**meta);
  }

  DiffResult result;
  // Warnings only accompany the result; the comparison goes on. The dates are compared only when
  // both are known, and equal dates give no warning.
  if (metas[0].build != metas[1].build) result.warnings.emplace_back("build_mismatch");
  if (metas[0].game_date && metas[1].game_date && *metas[1].game_date < *metas[0].game_date) {
    result.warnings.emplace_back("date_backwards");
  }

  auto players_a = load_snapshot_players(db, a, metas[0].players);
  if (!players_a) return fail(std::move(players_a).error());
  auto players_b = load_snapshot_players(db, b, metas[1].players);
  if (!players_b) return fail(std::move(players_b).error());

  DiffRows rows = match(*players_a, std::move(*players_b));
  // Counted before the filters run and before the chosen list is moved away, so the counts cover
  // the whole comparison whatever the text, team or delta filter hides.
  result.counts = {rows.changed.size(), rows.added.size(), rows.removed.size(),
                   rows.ambiguous.size()};

  std::vector<DiffRow>* chosen = query.tab == "changed"     ? &rows.changed
                                 : query.tab == "added"     ? &rows.added
                                 : query.tab == "removed"   ? &rows.removed
                                 : query.tab == "ambiguous" ? &rows.ambiguous
                                                            : nullptr;
  if (chosen == nullptr) return fail("invalid_tab");
  // Filtering first leaves fewer rows to sort. The offset and limit of the query are not applied
  // here: result.rows holds all rows that passed.
  result.rows = filter_rows(std::move(*chosen), query);
  sort_rows(result.rows, query.sort.value_or(""), query.desc);
  return result;
}

// Absent values are written as null, so the set of members is the same for all tabs, and
// ordered_json keeps them in the order assigned here.
nlohmann::ordered_json diff_row_json(const DiffRow& row) {
  const auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json j;
  j["first_name"] = row.first_name;
  j["last_name"] = row.last_name;
  j["birth"] = row.birth;
  j["team_a"] = opt(row.team_a);
  j["team_b"] = opt(row.team_b);
  j["team_changed"] = row.team_changed;
  j["ca_a"] = opt(row.ca_a);
  j["ca_b"] = opt(row.ca_b);
  j["ca_delta"] = opt(row.ca_delta);
  j["pa_a"] = opt(row.pa_a);
  j["pa_b"] = opt(row.pa_b);
  j["pa_delta"] = opt(row.pa_delta);
  j["value_delta"] = opt(row.value_delta);
  j["changed_attrs"] = row.changed_attrs;
  j["count_a"] = opt(row.count_a);
  j["count_b"] = opt(row.count_b);
  return j;
}

nlohmann::ordered_json diff_counts_json(const DiffCounts& counts) {
  nlohmann::ordered_json j;
  j["changed"] = counts.changed;
  j["added"] = counts.added;
  j["removed"] = counts.removed;
  j["ambiguous"] = counts.ambiguous;
  return j;
}

}  // namespace fm_core
