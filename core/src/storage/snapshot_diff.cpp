// snapshot_diff.cpp — compares two stored snapshots player by player. Usually a few percent
// differ; worst case every player changed. Each snapshot's rows are read with their identity
// order (snapshot_read.cpp: both snapshots side by side, a large one in pieces), and the two
// lists are merged like sorted files: equal identities meet side by side, the rest are removed,
// added or ambiguous. No map is built and only differing identities get a row. Runs on a
// blocking-pool worker with the caller's connection; writes nothing.
#include "fm_core/storage/snapshot_diff.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <numeric>
#include <system_error>

#include "fm_core/common/lower_unicode.hpp"
#include "fm_core/common/store_text.hpp"
#include "snapshot_read.hpp"

namespace fm_core {
namespace {

using snapshot_read::compare_identity;
using snapshot_read::KeyedRow;
using snapshot_read::SortedRows;

// b minus a; never wraps (damaged rows may hold any 64-bit value).
std::optional<std::int64_t> delta(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  // A value missing on either side leaves the delta absent instead of counting as 0.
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
DiffRow one_side_row(const Identity& id, SnapRow stored, Side side) {
  // The other side's fields and the deltas stay unset, so diff_row_json writes them as null.
  DiffRow row = identity_row(id);
  auto& ca = side == Side::A ? row.ca_a : row.ca_b;
  auto& pa = side == Side::A ? row.pa_a : row.pa_b;
  auto& team = side == Side::A ? row.team_a : row.team_b;
  ca = stored.ca;
  pa = stored.pa;
  team = std::move(stored.team);
  return row;
}

// Rows that share an identity within one snapshot cannot be paired with the other side, so only
// their numbers are kept: 2 and 0 means twice in a and not at all in b.
DiffRow ambiguous_row(const Identity& id, std::size_t count_a, std::size_t count_b) {
  DiffRow row = identity_row(id);
  row.count_a = count_a;
  row.count_b = count_b;
  return row;
}

// The changed row of a player stored once on each side, or none when nothing differs.
std::optional<DiffRow> changed_row(const Identity& id, const SnapRow& a, const SnapRow& b) {
  std::uint64_t changed_attrs = 0;
  // The count starts at slot 1, so a difference in slot 0 alone does not make a player changed.
  for (std::size_t i = 1; i < AttrsBlob::kSize; ++i) {
    if (a.attrs[i] != b.attrs[i]) ++changed_attrs;
  }
  const bool team_changed = a.team != b.team;
  // The estimated value has no say here: value_delta is filled only for a player who differs in
  // CA, PA, team or attributes. A team present on one side and absent on the other counts as a
  // team change.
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

// Each list keeps the identity order in which merge meets the players, until select_diff sorts a
// copy.
struct DiffRows {
  std::vector<DiffRow> changed, added, removed, ambiguous;
};

// Rows are moved out of both sides.
DiffRows merge(SortedRows& a, SortedRows& b) {
  DiffRows out;
  std::size_t i = 0, j = 0;
  // Both sides must be sorted by compare_identity. With a = X, X, Y and b = X, Z, the first round
  // meets X on both sides and gives an ambiguous row (2, 1), the second gives Y as removed, and
  // the third, with a used up, gives Z as added.
  while (i < a.size() || j < b.size()) {
    // A side that is used up counts as greater than the other, so the rest of the other side
    // drains through its own branch and at() is not called past the end.
    const int cmp = i == a.size()   ? 1
                    : j == b.size() ? -1
                                    : compare_identity(a.at(i).id, b.at(j).id);
    if (cmp < 0) {  // only in a
      const std::size_t end = a.run_end(i);
      if (end - i == 1) {
        // Only the row member is moved from; the id passed beside it stays whole, whatever order
        // the arguments are evaluated in.
        out.removed.push_back(one_side_row(a.at(i).id, std::move(a.at(i).row), Side::A));
      } else {
        out.ambiguous.push_back(ambiguous_row(a.at(i).id, end - i, 0));
      }
      // Stepping over the whole run gives a repeated identity one ambiguous row rather than one
      // for each stored row.
      i = end;
    } else if (cmp > 0) {  // only in b
      const std::size_t end = b.run_end(j);
      if (end - j == 1) {
        out.added.push_back(one_side_row(b.at(j).id, std::move(b.at(j).row), Side::B));
      } else {
        out.ambiguous.push_back(ambiguous_row(b.at(j).id, 0, end - j));
      }
      j = end;
    } else {
      const std::size_t end_a = a.run_end(i);
      const std::size_t end_b = b.run_end(j);
      // Attributes are compared only when the identity is single on both sides; 1 against 2 is
      // already ambiguous.
      if (end_a - i == 1 && end_b - j == 1) {
        if (auto row = changed_row(a.at(i).id, a.at(i).row, b.at(j).row)) {
          out.changed.push_back(std::move(*row));
        }
      } else {
        out.ambiguous.push_back(ambiguous_row(a.at(i).id, end_a - i, end_b - j));
      }
      i = end_a;
      j = end_b;
    }
  }
  return out;
}

// Compares bytes, so the caller must lower-case both texts first for a match that ignores case.
bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// |d| >= bound, without overflow for the most negative delta.
bool magnitude_at_least(std::int64_t d, std::int64_t bound) {
  // This test also keeps a negative bound away from the unsigned cast below, where -1 would turn
  // into the largest value and reject nearly everything.
  if (bound <= 0) return true;
  // The subtraction is done unsigned, where wrapping is defined: -5 gives 5, and the most negative
  // delta gives 2^63, which a signed 64-bit number could not hold.
  const std::uint64_t magnitude =
      d < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  return magnitude >= static_cast<std::uint64_t>(bound);
}

// The rows that pass the query's text, team and CA-delta tests, copied in their order.
std::vector<DiffRow> filter_diff_rows(const std::vector<DiffRow>& all, const DiffQuery& q) {
  // Both stay unset when the query's text is missing or only white space, which means no test.
  // They are lowered once here rather than for each row.
  std::optional<std::string> text, team;
  if (q.text) {
    const std::string_view t = trim_white_space(*q.text);
    if (!t.empty()) text = lower_unicode(t);
  }
  if (q.team) {
    const std::string_view t = trim_white_space(*q.team);
    if (!t.empty()) team = lower_unicode(t);
  }
  // Only changed rows carry a CA delta; on the other tabs this bound would drop every row.
  const bool ca_bound = q.tab == "changed" && q.min_ca_delta.has_value();
  const auto dropped = [&](const DiffRow& row) {
    // The needle is looked for in "first last" as one string, so "ann le" finds Ann Lee while "lee
    // ann" does not.
    if (text && !contains_text(lower_unicode(row.first_name + " " + row.last_name), *text)) return true;
    if (team) {
      // A match on either side keeps the row, so a player who left or joined the team is found.
      // Ambiguous rows have no team and all fall out under a team filter.
      const bool in_a = row.team_a && contains_text(lower_unicode(*row.team_a), *team);
      const bool in_b = !in_a && row.team_b && contains_text(lower_unicode(*row.team_b), *team);
      if (!in_a && !in_b) return true;
    }
    // A changed row with no delta is dropped even for a bound of 0. With a bound of 10, deltas of
    // -12 and 10 stay and 9 goes.
    if (ca_bound && (!row.ca_delta || !magnitude_at_least(*row.ca_delta, *q.min_ca_delta))) {
      return true;
    }
    return false;
  };
  std::vector<DiffRow> rows;
  if (!text && !team && !ca_bound) return all;
  for (const DiffRow& row : all)
    if (!dropped(row)) rows.push_back(row);
  return rows;
}

// The sort key of one row: a number or a text, or absent.
struct SortKey {
  // Only the member that the KeyKind names is compared, and neither is looked at when present is
  // false.
  bool present = false;
  std::int64_t number = 0;
  std::string text;
};

enum class KeyKind { Number, Text };

struct KeySpec {
  KeyKind kind;
  SortKey (*of)(const DiffRow&);
};

SortKey number_key(const std::optional<std::int64_t>& v) { return {v.has_value(), v.value_or(0), {}}; }
SortKey lowered_key(const std::optional<std::string>& v) {
  return {v.has_value(), 0, v ? lower_unicode(*v) : std::string{}};
}

// The kind and the function must agree: a Number key leaves text empty, so comparing it as Text
// would make all rows tie.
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
  if (sort == "birth") return {KeyKind::Text, [](R r) { return SortKey{true, 0, r.birth}; }};
  if (sort == "team_a") return {KeyKind::Text, [](R r) { return lowered_key(r.team_a); }};
  if (sort == "team_b") return {KeyKind::Text, [](R r) { return lowered_key(r.team_b); }};
  if (sort == "first_name") {
    return {KeyKind::Text, [](R r) { return SortKey{true, 0, lower_unicode(r.first_name)}; }};
  }
  // Last name is also the fallback for an empty or unknown sort name, so a wrong name gives no
  // error.
  return {KeyKind::Text, [](R r) { return SortKey{true, 0, lower_unicode(r.last_name)}; }};
}

bool key_before(KeyKind kind, bool desc, const SortKey& kx, const SortKey& ky, const DiffRow& x,
                const DiffRow& y) {
  // Decided before desc is looked at, so rows without a value come last in both directions.
  if (kx.present != ky.present) return kx.present;
  if (kx.present) {
    const int cmp = kind == KeyKind::Number ? (kx.number < ky.number ? -1 : kx.number > ky.number)
                                            : kx.text.compare(ky.text);
    if (cmp != 0) return desc ? cmp > 0 : cmp < 0;
  }
  // Ties, and pairs of rows that both lack the value, fall back to the names and birth as stored.
  // This order is case-sensitive and stays ascending even when desc is set.
  if (const int c = x.last_name.compare(y.last_name); c != 0) return c < 0;
  if (const int c = x.first_name.compare(y.first_name); c != 0) return c < 0;
  return x.birth.compare(y.birth) < 0;
}

void sort_diff_rows(std::vector<DiffRow>& rows, std::string_view sort, bool desc) {
  if (rows.size() < 2) return;
  const KeySpec spec = key_spec(sort);
  // Keys are computed once per row, not at every comparison (lower-casing is not free).
  std::vector<SortKey> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(spec.of(row));
  // Indexes are sorted instead of rows, so keys[i] and rows[i] keep belonging together during the
  // sort. An order of 2, 0, 1 then moves rows[2] to the front.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return key_before(spec.kind, desc, keys[i], keys[j], rows[i], rows[j]);
  });
  std::vector<DiffRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace

// The detail goes to stderr only; the returned error does not receive the text.
Error report_diff_storage_error(const std::string& text) {
  const std::string line = "vo-veve: snapshot diff storage error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return storage_failed_error();
}

// Gives the same order as sort_diff_rows but builds both keys at every call, so it costs more for
// sorting a long list.
bool compare_diff_rows(std::string_view sort, bool desc, const DiffRow& x, const DiffRow& y) {
  const KeySpec spec = key_spec(sort);
  return key_before(spec.kind, desc, spec.of(x), spec.of(y), x, y);
}

Result<SnapshotPlayers> load_snapshot_players(sqlite3* db, std::int64_t id,
                                              std::int64_t expected_rows) {
  const char* file = sqlite3_db_filename(db, "main");
  // Autocommit is off inside a transaction. The file name is then held back, because another
  // connection would not see rows this one has not committed.
  const std::string reader_file = file != nullptr && sqlite3_get_autocommit(db) != 0 ? file : "";
  auto rows = snapshot_read::read_sorted_rows(db, reader_file, id, expected_rows,
                                              snapshot_read::default_read_pieces(expected_rows));
  if (!rows) return fail(std::move(rows).error());
  // Stored order within each identity, as the rows were read.
  SnapshotPlayers players;
  players.reserve(rows->size());
  for (auto& piece : rows->pieces)
    for (KeyedRow& r : piece) players[std::move(r.id)].push_back(std::move(r.row));
  return players;
}

Result<DiffSides> read_diff_sides(sqlite3* db, std::int64_t a, std::int64_t b) {
  // Refused before any query: a snapshot compared with itself has nothing to show.
  if (a == b) return fail("same_snapshot");
  DiffSides sides;
  const char* file = sqlite3_db_filename(db, "main");
  sides.db_file = file != nullptr ? file : "";
  for (std::size_t side = 0; side < 2; ++side) {
    auto meta = get_snapshot(db, side == 0 ? a : b);
    if (!meta) return fail(std::move(meta).error());
    // The outer result tells of a failed read, the inner one of an id with no snapshot; the two
    // reach the caller as different errors.
    if (!*meta) return fail(not_found_error());
    (side == 0 ? sides.a : sides.b) = std::move(**meta);
  }
  return sides;
}

Result<DiffMerge> merge_snapshots(sqlite3* db, const DiffSides& sides, DiffReadPlan plan) {
  DiffMerge out;
  if (sides.a.build != sides.b.build) out.warnings.emplace_back("build_mismatch");
  // Warnings do not stop the comparison. This one needs both dates, and equal dates raise none.
  if (sides.a.game_date && sides.b.game_date && *sides.b.game_date < *sides.a.game_date) {
    out.warnings.emplace_back("date_backwards");
  }
  // Side b is read on a connection of its own beside side a, and each side's rows in pieces
  // on further ones (a snapshot is up to a few hundred thousand rows; the reads are
  // independent). A connection inside a transaction may see rows of its own that others cannot:
  // then, as without a file to open, everything is read on it, one side after the other.
  const std::string file = sqlite3_get_autocommit(db) != 0 ? sides.db_file : std::string();
  const auto pieces = [&](const SnapshotMeta& side) {
    if (file.empty()) return std::size_t{1};
    return plan.pieces != 0 ? plan.pieces : snapshot_read::default_read_pieces(side.players);
  };
  SqliteDb second = snapshot_read::open_reader(file);
  // Declared after the connection, file name and lambda that the worker uses by reference, so it
  // is destroyed before them. The destructor of a std::async future waits for its thread, which
  // keeps them alive for the worker even when an exception leaves this function.
  std::future<Result<SortedRows>> rows_b_later;
  if (second) {
    try {
      rows_b_later = std::async(std::launch::async, [&] {
        return snapshot_read::read_sorted_rows(second.get(), file, sides.b.id, sides.b.players,
                                               pieces(sides.b));
      });
    } catch (const std::system_error&) {
      second.reset();  // no thread to be had: b is read after a
    }
  }
  // Side a on a reader too where one opens: the caller's connection takes SQLite's mutex on
  // every call.
  SqliteDb first = snapshot_read::open_reader(file);
  sqlite3* db_a = first ? first.get() : db;
  auto rows_a =
      snapshot_read::read_sorted_rows(db_a, file, sides.a.id, sides.a.players, pieces(sides.a));
  // Collected before either result is checked, so the worker has finished before any return below.
  // The "not read" error is a filler that the next block replaces when there is no second
  // connection.
  auto rows_b = second ? rows_b_later.get() : Result<SortedRows>(fail("not read"));
  if (!rows_a) return fail(std::move(rows_a).error());
  if (!second) {
    rows_b =
        snapshot_read::read_sorted_rows(db, file, sides.b.id, sides.b.players, pieces(sides.b));
  }
  if (!rows_b) return fail(std::move(rows_b).error());

  DiffRows rows = merge(*rows_a, *rows_b);
  // Counted over the whole merge, so the four numbers stay the same whatever filter select_diff
  // applies later.
  out.counts = {rows.changed.size(), rows.added.size(), rows.removed.size(),
                rows.ambiguous.size()};
  out.changed = std::move(rows.changed);
  out.added = std::move(rows.added);
  out.removed = std::move(rows.removed);
  out.ambiguous = std::move(rows.ambiguous);
  return out;
}

Result<DiffResult> select_diff(const DiffMerge& merged, const DiffQuery& query) {
  const std::vector<DiffRow>* chosen = query.tab == "changed"     ? &merged.changed
                                       : query.tab == "added"     ? &merged.added
                                       : query.tab == "removed"   ? &merged.removed
                                       : query.tab == "ambiguous" ? &merged.ambiguous
                                                                  : nullptr;
  if (chosen == nullptr) return fail("invalid_tab");
  DiffResult result;
  result.counts = merged.counts;
  result.warnings = merged.warnings;
  result.rows = filter_diff_rows(*chosen, query);
  sort_diff_rows(result.rows, query.sort.value_or(""), query.desc);
  return result;
}

// Keeps nothing between calls: each one reads and merges both snapshots again, while
// DiffCache::diff can reuse the last merge.
Result<DiffResult> diff_snapshots(sqlite3* db, std::int64_t a, std::int64_t b,
                                  const DiffQuery& query) {
  auto sides = read_diff_sides(db, a, b);
  if (!sides) return fail(std::move(sides).error());
  auto merged = merge_snapshots(db, *sides);
  if (!merged) return fail(std::move(merged).error());
  return select_diff(*merged, query);
}

// Compares the query as typed: " Lee" and "lee" select the same rows but count as different, which
// costs only a new selection.
bool same_diff_filter(const DiffQuery& x, const DiffQuery& y) {
  return x.tab == y.tab && x.text == y.text && x.team == y.team &&
         x.min_ca_delta == y.min_ca_delta && x.sort == y.sort && x.desc == y.desc;
}

// Keeps one merge and one result. The same sides and query return the kept result, another query
// on the same sides only filters and sorts again, and other sides need a full merge. Results are
// shared and const, so one already handed out lives on after the cache replaces it.
Result<std::shared_ptr<const DiffResult>> DiffCache::diff(sqlite3* db, std::int64_t a,
                                                          std::int64_t b, const DiffQuery& query) {
  // Read at every call, even when the merge is kept, so a snapshot deleted since then gives the
  // not-found error instead of an old result.
  auto sides = read_diff_sides(db, a, b);
  if (!sides) return fail(std::move(sides).error());
  std::shared_ptr<const DiffMerge> merged;
  {
    std::lock_guard lock(mutex_);
    if (merged_ && merged_sides_ == *sides) {
      if (result_ && same_diff_filter(result_query_, query)) return result_;
      // This copy of the pointer keeps the merge alive after the lock is released, even if another
      // thread replaces merged_ meanwhile.
      merged = merged_;
    }
  }
  if (!merged) {
    // Runs without the mutex, so a long merge does not block other callers; two threads may merge
    // the same pair, and the later one to finish is kept.
    auto fresh = merge_snapshots(db, *sides);
    if (!fresh) return fail(std::move(fresh).error());
    merged = std::make_shared<const DiffMerge>(std::move(*fresh));
  }
  auto selected = select_diff(*merged, query);
  if (!selected) return fail(std::move(selected).error());
  auto result = std::make_shared<const DiffResult>(std::move(*selected));
  // All four members change under one lock, so a reader never finds a result beside the sides or
  // query of another.
  std::lock_guard lock(mutex_);
  merged_sides_ = std::move(*sides);
  merged_ = std::move(merged);
  result_query_ = query;
  result_ = result;
  return result;
}

nlohmann::ordered_json diff_row_json(const DiffRow& row) {
  // An absent value becomes null rather than a missing key, so every row has the same keys.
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
