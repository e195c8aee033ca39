// snapshot_read.hpp — reading one stored snapshot's player rows for the comparison: all rows in
// stored order with their positions in identity order. Internal to the storage folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/storage/snapshot_diff.hpp"

namespace fm_core::snapshot_read {

// One stored row with its identity.
struct KeyedRow {
  Identity id;
  SnapRow row;
};

// Identity order: last name, first name, birth, each byte by byte (the order of the
// snap_player_key index under SQLite's binary collation).
int compare_identity(const Identity& x, const Identity& y);

// A snapshot's rows in stored (rowid) order, in the pieces they were read in, and the rows in
// identity order; rows of one identity keep their stored order.
struct SortedRows {
  std::vector<std::vector<KeyedRow>> pieces;  // joined in order: every row in stored order
  std::vector<KeyedRow*> order;               // into `pieces`

  std::size_t size() const { return order.size(); }
  KeyedRow& at(std::size_t k) { return *order[k]; }
  // End of the run of positions with the identity of position `begin`.
  std::size_t run_end(std::size_t begin) {
    std::size_t end = begin + 1;
    while (end < size() && at(end).id == at(begin).id) ++end;
    return end;
  }
};

// A read-only connection to `file` for one thread (no SQLite mutex), with the store's busy
// timeout; null when `file` is empty or cannot be opened.
SqliteDb open_reader(const std::string& file);

// The rows of snapshot `id` read on `db`. With `file` given, the stored rows are read in `pieces`
// rowid ranges side by side, each on a reader of its own (a piece without one is read on `db`
// afterwards); the answer is the same for any number of pieces. `expected_rows` (the stored
// count, maybe damaged) only sizes the lists. A record of another layout answers
// "layout_mismatch" (no line); every other fault writes the diff storage line and answers
// "storage_failed"; of several faulty pieces, the first one in stored order decides.
Result<SortedRows> read_sorted_rows(sqlite3* db, const std::string& file, std::int64_t id,
                                    std::int64_t expected_rows, std::size_t pieces);

// The pieces one snapshot of `rows` rows is read in when nothing else is asked: one per two
// cores, at most four, each of at least some ten thousand rows.
std::size_t default_read_pieces(std::int64_t rows);

}  // namespace fm_core::snapshot_read
