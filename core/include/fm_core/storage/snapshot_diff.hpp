// snapshot_diff.hpp — compares two stored snapshots player by player (the rows of one kind:
// changed, added, removed or ambiguous, filtered and sorted, with the counts of every kind), and
// shows one player's stored values side by side. Both only read snapshots.db on the caller's
// connection; database failures write "vo-veve: snapshot diff storage error: ..." and yield
// "storage_failed".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/storage/diff_query.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/storage/snapshot_rows.hpp"

namespace fm_core {

// One stored player as the engine reads it.
struct SnapRow {
  std::optional<std::int64_t> ca;
  std::optional<std::int64_t> pa;
  std::optional<std::int64_t> est_value;
  std::array<std::uint8_t, AttrsBlob::kSize> attrs{};  // a valid AttrsBlob
  std::optional<std::string> team;
};

using SnapshotPlayers = std::unordered_map<Identity, std::vector<SnapRow>, IdentityHash>;

// One answered row; which fields are set depends on the kind (the tab).
struct DiffRow {
  std::optional<std::int64_t> ca_a, ca_b, ca_delta;
  std::optional<std::int64_t> pa_a, pa_b, pa_delta;
  std::optional<std::int64_t> value_delta;
  std::optional<std::uint64_t> count_a, count_b;  // ambiguous rows only
  std::string first_name, last_name, birth;
  std::optional<std::string> team_a, team_b;
  std::uint64_t changed_attrs = 0;  // differing value bytes, 0..62
  bool team_changed = false;
  bool operator==(const DiffRow&) const = default;
};

struct DiffCounts {
  std::uint64_t changed = 0, added = 0, removed = 0, ambiguous = 0;
  bool operator==(const DiffCounts&) const = default;
};

struct DiffResult {
  std::vector<DiffRow> rows;  // the asked kind, filtered and sorted
  DiffCounts counts;          // every kind, before filtering
  std::vector<std::string> warnings;  // "build_mismatch", "date_backwards"
};

// Errors, in this precedence: "same_snapshot", "storage_failed" / "not_found" for a, then for b,
// "storage_failed" / "layout_mismatch" while loading a, then b, "invalid_tab". Deltas are b minus
// a, saturated at the 64-bit range. The three steps below, one after the other.
Result<DiffResult> diff_snapshots(sqlite3* db, std::int64_t a, std::int64_t b,
                                  const DiffQuery& query);

// The two snapshots compared: their stored rows (which never change once stored) and the file
// they are stored in. Together they decide every row of a comparison.
struct DiffSides {
  std::string db_file;  // the database's file; empty for a database without one
  SnapshotMeta a, b;
  bool operator==(const DiffSides&) const = default;
};

// Every kind of row of a comparison, unfiltered, in identity order, with the counts and warnings.
struct DiffMerge {
  std::vector<DiffRow> changed, added, removed, ambiguous;
  DiffCounts counts;
  std::vector<std::string> warnings;
};

// Step 1: "same_snapshot", then the rows of a and b (errors as diff_snapshots).
Result<DiffSides> read_diff_sides(sqlite3* db, std::int64_t a, std::int64_t b);
// How step 2 reads each snapshot: its rows in `pieces` rowid ranges side by side, each on a
// read-only connection and thread of its own; 0 leaves it to the machine's cores and the
// snapshot's size. The answer never depends on it.
struct DiffReadPlan {
  std::size_t pieces = 0;
};

// Step 2: loads both snapshots (b on a read-only connection beside a, and the rows of each in
// pieces, when the database has a file and `db` is not inside a transaction) and merges them.
Result<DiffMerge> merge_snapshots(sqlite3* db, const DiffSides& sides, DiffReadPlan plan = {});
// Step 3: the rows of the query's tab, filtered and sorted; "invalid_tab".
Result<DiffResult> select_diff(const DiffMerge& merged, const DiffQuery& query);

// True when two queries select the same rows in the same order (paging aside).
bool same_diff_filter(const DiffQuery& x, const DiffQuery& y);

// The last comparison, kept so that the next pages of it, another tab or sort of the same two
// snapshots and its export do not load and merge the snapshots again. Keyed by `DiffSides` (the
// file, both ids and their stored rows: a deleted and re-used id does not match) and, for the
// filtered rows, by the query without its paging. Thread-safe; one entry, replaced by the next
// comparison of other snapshots. Usual cost of a hit: two row reads of `snapshot`.
class DiffCache {
 public:
  // The comparison of a and b under `query`, as diff_snapshots gives it (same errors).
  Result<std::shared_ptr<const DiffResult>> diff(sqlite3* db, std::int64_t a, std::int64_t b,
                                                 const DiffQuery& query);

 private:
  std::mutex mutex_;
  DiffSides merged_sides_;                  // guarded by mutex_
  std::shared_ptr<const DiffMerge> merged_;  // guarded by mutex_; null: nothing kept
  DiffQuery result_query_;                   // guarded by mutex_
  std::shared_ptr<const DiffResult> result_;  // guarded by mutex_; of merged_ under result_query_
};

// Every stored player of snapshot `id` by identity; "layout_mismatch" for a record of another
// layout, "storage_failed" for a read failure. A snapshot without rows gives an empty map.
// `expected_rows` (the snapshot's stored player count) only sizes the map up front.
Result<SnapshotPlayers> load_snapshot_players(sqlite3* db, std::int64_t id,
                                              std::int64_t expected_rows = 0);

// Writes the diagnostic line for `text` and yields "storage_failed".
Error report_diff_storage_error(const std::string& text);

// Whether x goes before y under sort key `sort` (see diff_snapshots): present values before
// absent ones in both directions, `desc` reverses only two present values, ties broken by last
// name, first name, birth ascending.
bool compare_diff_rows(std::string_view sort, bool desc, const DiffRow& x, const DiffRow& y);

// The row object of the difference answer: every key present, absent values as null.
nlohmann::ordered_json diff_row_json(const DiffRow& row);
nlohmann::ordered_json diff_counts_json(const DiffCounts& counts);

// ---- One player's stored values in two snapshots ------------------------------------------

struct PlayerRow {
  std::optional<std::string> team;
  std::optional<std::int64_t> ca;
  std::optional<std::int64_t> pa;
  std::vector<std::uint8_t> attrs;
};

struct AttrPair {
  std::string attr;
  std::optional<std::uint8_t> a;  // none when the player is not stored in a
  std::optional<std::uint8_t> b;
  bool operator==(const AttrPair&) const = default;
};

struct PlayerDiff {
  std::vector<AttrPair> attrs;  // 62: the attributes, then EXTRA_VALUE_NAMES
  std::optional<std::int64_t> ca_a, ca_b, pa_a, pa_b;
  std::optional<std::string> team_a, team_b;
};

using BlobValues = std::array<std::uint8_t, AttrsBlob::kValueCount>;

// Every stored row of `identity` in snapshot `id` (exact match), or "storage_failed".
Result<std::vector<PlayerRow>> read_player_rows(sqlite3* db, std::int64_t id,
                                                const Identity& identity);
// The 62 value bytes of a valid record; "storage_failed" (without a line) otherwise.
Result<BlobValues> decode_attrs_blob(std::span<const std::uint8_t> bytes);
// The 47 attribute names in table order.
std::vector<std::string> attribute_names();
std::vector<AttrPair> attr_pairs(const std::vector<std::string>& names,
                                 const std::optional<BlobValues>& a,
                                 const std::optional<BlobValues>& b);

// The player's values in a and in b: errors of get_snapshot unchanged, "not_found" for a missing
// snapshot or a player in neither, "storage_failed", "ambiguous_identity".
Result<PlayerDiff> diff_player(sqlite3* db, std::int64_t a, std::int64_t b,
                               const Identity& identity);
nlohmann::ordered_json player_diff_json(const PlayerDiff& diff);

}  // namespace fm_core
